/*
 * Queues analytics events and turns them into request bodies. sendEvent runs on the callers'
 * threads and appends finished JSON events to hits; the base class's worker calls doJob, which
 * takes a batch off the front and passes it to the reporter. hitsLock is held only around the
 * shared data, so neither writing the batch nor the network post blocks an event call.
 */
#include "telemetry/ga4_client.h"

#include <ctime>

namespace tally {

GA4Client *GA4Client::g_solo = nullptr;

GA4Client *GA4Client::instance(const char *query) {
    if (query != nullptr && g_solo == nullptr) {
        g_solo = new GA4Client(query);
    }
    return g_solo;
}

void GA4Client::release() {
    delete g_solo;
    g_solo = nullptr;
}

GA4Client::GA4Client(const char *query)
    : sessionId(static_cast<int64_t>(std::time(nullptr))),
      reporter(std::make_unique<GA4Reporter>(query)) {}

GA4Client::~GA4Client() {
    stopClient();  // before the members go: the worker calls into them
    reporter.reset();
    std::lock_guard<std::mutex> guard(hitsLock);
    hits.clear();  // nothing is flushed
}

void GA4Client::init(const char *clientIdText, const char *userIdText) {
    std::lock_guard<std::mutex> guard(hitsLock);
    // A null client id empties the stored one, which makes prerStart refuse, while a null user id
    // keeps the earlier value.
    clientId = clientIdText ? clientIdText : "";
    if (userIdText != nullptr) {
        userId = userIdText;
    }
}

void GA4Client::setAppInfo(const char *name, const char *id, const char *version) {
    Json::Value info = makeAppInfo(name, id, version);
    std::lock_guard<std::mutex> guard(hitsLock);
    appInfo = std::move(info);
}

bool GA4Client::sendEvent(const char *category, const char *action, const char *label, int value,
                          int newSession, int core, const char **params, int paramCount) {
    if (halted.load() || (core == 0 && coreOnly.load())) {
        return false;
    }
    if (category == nullptr || action == nullptr) {
        return false;
    }
    Json::Value templ;
    {
        std::lock_guard<std::mutex> guard(hitsLock);
        templ = appInfo;
    }
    if (newSession == 1) {
        ++sessionId;
    }
    Json::Value ev = makeEvent(
        templ, EventFields{category, action, label, value, params, paramCount}, sessionId);
    // Without a worker the event is dropped, yet the call returns true and a requested session
    // change has already counted.
    if (started()) {
        std::lock_guard<std::mutex> guard(hitsLock);
        hits.push_back(std::move(ev));
    }
    return true;
}

void GA4Client::takeHits(std::string &out, int maxHits) {
    Json::Value events(Json::arrayValue);
    std::string client;
    std::string user;
    {
        std::lock_guard<std::mutex> guard(hitsLock);
        // With 60 events queued and maxHits 25, successive calls take 25, 25 and 10.
        for (int i = 0; i < maxHits && !hits.empty(); ++i) {
            events.append(std::move(hits.front()));
            hits.pop_front();
        }
        client = clientId;
        user = userId;
    }
    if (events.empty()) {
        return;
    }
    out = writeBatch(client, user, std::move(events));
}

bool GA4Client::prerStart() {
    std::lock_guard<std::mutex> guard(hitsLock);
    return !clientId.empty() && !appInfo.empty();
}

void GA4Client::cancelJob() {
    reporter->cancel();
}

bool GA4Client::doJob(int maxHits) {
    std::string body;
    takeHits(body, maxHits);
    if (body.empty()) {
        return false;
    }
    reporter->sendHits(body);
    // True means that a batch was taken, not that it arrived: sendHits returns no result and the
    // events have already left the queue.
    return true;
}

}  // namespace tally
