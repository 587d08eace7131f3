#ifndef HOIST_TALLY_H
#define HOIST_TALLY_H
/*
 * libTally: usage telemetry for a host application, sent as Google Analytics 4 Measurement
 * Protocol events from a worker thread.
 *
 * Every text argument is a NUL-terminated UTF-8 string owned by the caller; the library copies
 * what it keeps before the call returns. No function reports a failure other than through its
 * return value, and no exception or signal crosses any of them.
 *
 * Every export may be called from any thread at any time, also before TallyInitialize, after
 * TallyClose and while another thread closes: an event that meets no client is dropped, and a
 * call in progress finishes before the client it uses is freed. The usual order is still
 * TallyInitialize once, early; event calls; optionally TallyFlush; TallyClose.
 *
 * Unloading: the library is linked with -z nodelete, so dlclose never unmaps it (a host's
 * dlclose returns 0 and the library stays). A client still running is closed at the host's
 * exit, before libcurl's and OpenSSL's own exit handlers run.
 *
 * Off switch: with DO_NOT_TRACK or TALLY_DISABLE set to anything but empty or "0", or after
 * TallyDisable(1), nothing is sent, no identity file is read or created, and every export
 * keeps its return codes (TallyInitialize returns 0 without starting anything).
 *
 * Null arguments: a null `category` or `action` makes the event call do nothing (the event is
 * skipped, as if refused). A null `label` counts as empty. A params pair whose key or value is
 * null is skipped; null `params` or a `paramCount` below 1 means no pairs.
 */

#if defined(TALLY_BUILDING_LIBRARY)
#define TALLY_EXPORT __attribute__((visibility("default")))
#else
#define TALLY_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes of TallyInitialize. */
enum {
    TALLY_OK = 0,                /* client started; its worker thread runs */
    TALLY_START_REFUSED = -1,    /* already started, no client id or app info, or no thread */
    TALLY_NO_CLIENT = -2,        /* no client exists */
    TALLY_NO_PRODUCT_GUID = -10, /* productGuid null, empty or "{" alone */
    TALLY_NO_IDENTITY = -11      /* the client identity could not be read or created */
};

/*
 * Starts telemetry. `measurement` is "<measurement id>##<api secret>" (without "##" the
 * requests carry an empty query); `productId` is the product's short id (first 8 characters
 * used); `productGuid` is the braced product GUID (the 36 characters after the first are used).
 * Reads or creates the client identity in <Application Support>/db/<guid>.plist. A second call
 * while the client runs returns -1 but replaces the client id and the app information.
 */
TALLY_EXPORT int TallyInitialize(const char *measurement, const char *productId,
                                 const char *productGuid);

/* 1 once a TallyInitialize has started the client (also after TallyClose), else 0. */
TALLY_EXPORT int TallyStarted(void);

/* Queues a core event (sent even when the user does not participate) with `paramCount` extra
 * key/value text pairs in `params` (key, value, key, value, ...). `value` 0 and an empty
 * `label` are left out of the event. */
TALLY_EXPORT void TallyCoreEventEx(const char *category, const char *action, const char *label,
                                   int value, const char **params, int paramCount);

/* TallyCoreEventEx without extra pairs. */
TALLY_EXPORT void TallyCoreEvent(const char *category, const char *action, const char *label,
                                 int value);

/* Queues a non-core event: dropped when the identity's "CEIP" flag is false. */
TALLY_EXPORT void TallyEventEx(const char *category, const char *action, const char *label,
                               int value, const char **params, int paramCount);

/* TallyEventEx without extra pairs. */
TALLY_EXPORT void TallyEvent(const char *category, const char *action, const char *label,
                             int value);

/* Refuses every later event; events already queued are still sent. */
TALLY_EXPORT void TallyHalt(void);

/* Stops the worker, aborting a post in progress, and drops every queued event. Returns after
 * the worker has ended (within milliseconds, also while a post waits for a resolver that does
 * not answer); a later TallyInitialize creates a new client. A second TallyClose, or one with
 * no client, does nothing. */
TALLY_EXPORT void TallyClose(void);

/* Waits up to `timeoutMs` milliseconds for the worker to send what is queued (it keeps its
 * pace: 25 events per post, one second between posts, retries after their pause). Returns how
 * many accepted events are still unsent (0: all sent or given up), or TALLY_NO_CLIENT (-2)
 * without a client; 0 when telemetry is off. Call TallyClose afterwards as usual. */
TALLY_EXPORT int TallyFlush(int timeoutMs);

/* Events accepted and never to be sent, since the library was loaded: dropped, oldest first,
 * when the queue held 10,000 events or about 4 MiB of bodies, or in a batch given up after
 * its retries (six posts or ten minutes) or refused by the service with a 4xx other than 429. */
TALLY_EXPORT unsigned long long TallyDroppedEvents(void);

/* 1: telemetry off for this process (the client, if any, is closed and its queue dropped;
 * later TallyInitialize calls start nothing); 0: on again, for the next TallyInitialize. */
TALLY_EXPORT void TallyDisable(int disabled);

/* Receives each line the library logs (no line feed), on the thread that logs it; it must not
 * call the library. Null goes back to the default: standard output, or as $TALLY_LOG says
 * ("stdout", "stderr" or "off"). */
typedef void (*TallyLogFn)(void *user, const char *line);
TALLY_EXPORT void TallySetLogSink(TallyLogFn sink, void *user);

/* The application's name and version ("app_name", "app_version") for a host that is not a
 * bundle or wants others: used instead of the bundle's by every later TallyInitialize, and at
 * once by a running client. A null text keeps that value. Cut to 100 characters. */
TALLY_EXPORT void TallySetAppInfo(const char *name, const char *version);

/* Posts one ready-made request `body` with the complete `query` text ("measurement_id=...&
 * api_secret=...") on a sender thread. At most 4 raw posts run at once; up to 64 more wait
 * for a sender, and a body beyond those is dropped (and logged once). Skipped when `core` is
 * 0 and only core events are sent, and when telemetry is off. The host may exit while the post is
 * still under way: exit cuts the post short and waits a moment for its thread to end. */
TALLY_EXPORT void Tally4RAWEvents(const char *query, const char *body, int core);

/* Function types for hosts that bind the exports at run time with dlsym. */
typedef int (*TallyInitializeFn)(const char *, const char *, const char *);
typedef int (*TallyStartedFn)(void);
typedef void (*TallyEventExFn)(const char *, const char *, const char *, int, const char **, int);
typedef void (*TallyEventFn)(const char *, const char *, const char *, int);
typedef void (*TallyVoidFn)(void);
typedef void (*Tally4RAWEventsFn)(const char *, const char *, int);
typedef int (*TallyFlushFn)(int);
typedef unsigned long long (*TallyDroppedEventsFn)(void);
typedef void (*TallyDisableFn)(int);
typedef void (*TallySetLogSinkFn)(TallyLogFn, void *);
typedef void (*TallySetAppInfoFn)(const char *, const char *);

#ifdef __cplusplus
}
#endif

#endif /* HOIST_TALLY_H */
