#pragma once
// The library's single event client: turns accepted event calls into Measurement Protocol
// events, queues them (bounded), and lets its worker post them in batches of at most 25,
// keeping a batch that failed for a passing reason for a bounded number of retries.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "telemetry/batch_retry.h"
#include "telemetry/event_json.h"
#include "telemetry/ga4_reporter.h"
#include "telemetry/ga_client_base.h"

namespace tally {

// The queue holds at most this many events, or events of about this many bytes in their
// request bodies; beyond either the oldest are dropped and counted.
constexpr size_t kMaxQueuedEvents = 10000;
constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;

class GA4Client final : public GAClientBase {
  public:
    // The client; with a non-null `query` it is created when none exists (the query of an
    // existing client is kept). nullptr when none exists. The facade serialises these three
    // (its client lock) and holds that lock while it uses what instance returned.
    static GA4Client *instance(const char *query);
    // Destroys the client, if any: stops its worker and drops what is queued.
    static void release();
    // Hands the client, if any, to the caller and leaves none: the caller destroys it.
    static GA4Client *takeInstance();

    explicit GA4Client(const char *query);
    ~GA4Client() override;

    // Both may run again while the worker runs (a repeated TallyInitialize).
    void init(const char *clientIdText, const char *userIdText);
    void setAppInfo(const char *name, const char *id, const char *version);

    // Builds one event and queues it while a worker runs. false when refused (halted, a
    // non-core event while only core events are accepted, a null category or action, or an
    // action the service would refuse as an event name).
    // Callers serialise their calls (the interface lock), which also guards sessionId.
    bool sendEvent(const char *category, const char *action, const char *label, int value,
                   int newSession, int core, const char **params, int paramCount);

    // Takes up to maxHits events off the head of the queue and writes their request body into
    // `out`, never longer than the service takes; returns how many it took (0: `out` unchanged).
    size_t takeHits(std::string &out, int maxHits);

    // Events accepted and not yet sent, given up or dropped: queued, or in a batch being
    // posted or waiting for its retry.
    size_t unsentEvents();

  protected:
    bool prerStart() override;
    void cancelJob() override;
    bool doJob(int maxHits) override;

  private:
    static GA4Client *g_solo;  // written under the facade's client lock only

    void enqueue(Json::Value ev, size_t bytes);
    void finishHeldBatch(bool gaveUp);

    // hitsLock guards the queue, its byte count and the count of events out of it, and,
    // because a repeated TallyInitialize rewrites them while the worker and event calls read
    // them, clientId, userId, appInfo and appInfoBytes as well.
    std::string clientId;
    std::string userId;
    int64_t sessionId;  // seconds since 1970 at construction, advanced once on request
    Json::Value appInfo;
    size_t appInfoBytes = 0;  // appInfoTextBytes(appInfo)
    std::unique_ptr<GA4Reporter> reporter;
    std::mutex hitsLock;
    struct Queued {
        Json::Value event;
        size_t bytes;  // an estimate of its length in a body
    };
    std::deque<Queued> hits;        // oldest first; bounded by kMaxQueuedEvents and kMaxQueuedBytes
    size_t queuedBytes = 0;         // sum of the estimates in `hits`
    size_t eventsOutOfQueue = 0;    // in the held batch; written by the worker
    std::optional<HeldBatch> held;  // worker thread only
};

}  // namespace tally
