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
 * Expected calling order: TallyInitialize once, early, on one thread; any number of event calls
 * from any threads; optionally TallyHalt; TallyClose once, after the last event call returned.
 * Tally4RAWEvents may be called at any time, also without TallyInitialize.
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
 * the worker has ended; a later TallyInitialize creates a new client. */
TALLY_EXPORT void TallyClose(void);

/* Posts one ready-made request `body` with the complete `query` text ("measurement_id=...&
 * api_secret=...") on a thread of its own. Skipped when `core` is 0 and only core
 * events are sent. The host may exit while the post is still under way: exit cuts the post
 * short and waits a moment for its thread to end. */
TALLY_EXPORT void Tally4RAWEvents(const char *query, const char *body, int core);

/* Function types for hosts that bind the exports at run time with dlsym. */
typedef int (*TallyInitializeFn)(const char *, const char *, const char *);
typedef int (*TallyStartedFn)(void);
typedef void (*TallyEventExFn)(const char *, const char *, const char *, int, const char **, int);
typedef void (*TallyEventFn)(const char *, const char *, const char *, int);
typedef void (*TallyVoidFn)(void);
typedef void (*Tally4RAWEventsFn)(const char *, const char *, int);

#ifdef __cplusplus
}
#endif

#endif /* HOIST_TALLY_H */
