#pragma once
// The library's single event client: turns accepted event calls into Measurement Protocol
// events, queues them, and lets its worker post them in batches of at most 25.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

#include "telemetry/event_json.h"
#include "telemetry/ga4_reporter.h"
#include "telemetry/ga_client_base.h"

namespace tally {

class GA4Client final : public GAClientBase {
  public:
    // The client; with a non-null `query` it is created when none exists (the query of an
    // existing client is kept). nullptr when none exists. Not thread-safe against release.
    static GA4Client *instance(const char *query);
    // Destroys the client, if any: stops its worker and drops what is queued.
    static void release();

    explicit GA4Client(const char *query);
    ~GA4Client() override;

    // Both may run again while the worker runs (a repeated TallyInitialize).
    void init(const char *clientIdText, const char *userIdText);
    void setAppInfo(const char *name, const char *id, const char *version);

    // Builds one event and queues it while a worker runs. false when refused (halted, a
    // non-core event while only core events are accepted, or a null category or action).
    // Callers serialise their calls (the interface lock), which also guards sessionId.
    bool sendEvent(const char *category, const char *action, const char *label, int value,
                   int newSession, int core, const char **params, int paramCount);

    // Takes up to maxHits events off the head of the queue and writes their request body into
    // `out`; `out` stays unchanged when the queue is empty.
    void takeHits(std::string &out, int maxHits);

  protected:
    bool prerStart() override;
    void cancelJob() override;
    bool doJob(int maxHits) override;

  private:
    static GA4Client *g_solo;

    // hitsLock guards the queue and, because a repeated TallyInitialize rewrites them while
    // the worker and event calls read them, clientId, userId and appInfo as well.
    std::string clientId;
    std::string userId;
    int64_t sessionId;  // seconds since 1970 at construction, advanced once on request
    Json::Value appInfo;
    std::unique_ptr<GA4Reporter> reporter;
    std::mutex hitsLock;
    std::deque<Json::Value> hits;  // oldest first; no upper bound
};

}  // namespace tally
