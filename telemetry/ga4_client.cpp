#include "telemetry/ga4_client.h"

#include <cstring>
#include <ctime>

#include "telemetry/dropped_events.h"
#include "telemetry/log_sink.h"
#include "telemetry/mp_limits.h"

namespace tally {

namespace {

// What an event adds to a body beyond its texts: the template's names and the quoting.
constexpr size_t kEventOverheadBytes = 160;

size_t estimatedBytes(size_t appInfoBytes, const EventFields &f) {
    size_t bytes = kEventOverheadBytes + appInfoBytes + std::strlen(f.action) +
                   std::strlen(f.category) + (f.label ? std::strlen(f.label) : 0);
    for (int i = 0; f.params != nullptr && i < 2 * f.paramCount; ++i) {
        bytes += f.params[i] ? std::strlen(f.params[i]) + 4 : 0;
    }
    return bytes;
}

}  // namespace

GA4Client *GA4Client::g_solo = nullptr;

GA4Client *GA4Client::instance(const char *query) {
    if (query != nullptr && g_solo == nullptr) {
        g_solo = new GA4Client(query);
    }
    return g_solo;
}

void GA4Client::release() {
    delete takeInstance();
}

GA4Client *GA4Client::takeInstance() {
    GA4Client *client = g_solo;
    g_solo = nullptr;
    return client;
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
    size_t bytes = appInfoTextBytes(info);
    std::lock_guard<std::mutex> guard(hitsLock);
    appInfo = std::move(info);
    appInfoBytes = bytes;
}

bool GA4Client::sendEvent(const char *category, const char *action, const char *label, int value,
                          int newSession, int core, const char **params, int paramCount) {
    if (halted.load() || (core == 0 && coreOnly.load())) {
        return false;
    }
    if (category == nullptr || action == nullptr || !acceptableEventName(action)) {
        return false;
    }
    Json::Value templ;
    size_t templBytes;
    {
        std::lock_guard<std::mutex> guard(hitsLock);
        templ = appInfo;
        templBytes = appInfoBytes;
    }
    if (newSession == 1) {
        ++sessionId;
    }
    const EventFields fields{category, action, label, value, params, paramCount};
    size_t bytes = estimatedBytes(templBytes, fields);
    Json::Value ev = makeEvent(std::move(templ), fields, sessionId);
    if (started()) {
        enqueue(std::move(ev), bytes);
    }
    return true;
}

void GA4Client::enqueue(Json::Value ev, size_t bytes) {
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(hitsLock);
        hits.push_back({std::move(ev), bytes});
        queuedBytes += bytes;
        while (hits.size() > kMaxQueuedEvents ||
               (queuedBytes > kMaxQueuedBytes && hits.size() > 1)) {
            queuedBytes -= hits.front().bytes;
            hits.pop_front();
            ++dropped;
        }
    }
    if (dropped != 0) {
        countDroppedEvents(dropped, "the queue is full");
    }
}

size_t GA4Client::takeHits(std::string &out, int maxHits) {
    std::vector<Queued> taken;
    std::string client;
    std::string user;
    {
        std::lock_guard<std::mutex> guard(hitsLock);
        for (int i = 0; i < maxHits && !hits.empty(); ++i) {
            queuedBytes -= hits.front().bytes;
            taken.push_back(std::move(hits.front()));
            hits.pop_front();
        }
        client = clientId;
        user = userId;
        eventsOutOfQueue = taken.size();
    }
    if (taken.empty()) {
        return 0;
    }
    // Written outside the lock; what does not fit in one body goes back to the head.
    std::vector<std::string> written;
    size_t bytes = batchOverhead(client, user);
    for (const Queued &q : taken) {
        std::string ev = writeEvent(q.event);
        if (!written.empty() && bytes + 1 + ev.size() > mp::kMaxBodyBytes) {
            break;
        }
        bytes += ev.size() + (written.empty() ? 0 : 1);
        written.push_back(std::move(ev));
    }
    if (written.size() < taken.size()) {
        std::lock_guard<std::mutex> guard(hitsLock);
        for (size_t i = taken.size(); i-- > written.size();) {
            queuedBytes += taken[i].bytes;
            hits.push_front(std::move(taken[i]));
        }
        eventsOutOfQueue = written.size();
    }
    out = writeBatch(client, user, written);
    return written.size();
}

size_t GA4Client::unsentEvents() {
    std::lock_guard<std::mutex> guard(hitsLock);
    return hits.size() + eventsOutOfQueue;
}

bool GA4Client::prerStart() {
    std::lock_guard<std::mutex> guard(hitsLock);
    return !clientId.empty() && !appInfo.empty();
}

void GA4Client::cancelJob() {
    reporter->cancel();
}

void GA4Client::finishHeldBatch(bool gaveUp) {
    if (gaveUp) {
        logLine("tally gave up a batch of %zu events after %d posts", held->events, held->attempts);
        countDroppedEvents(held->events, nullptr);
    }
    held.reset();
    std::lock_guard<std::mutex> guard(hitsLock);
    eventsOutOfQueue = 0;
}

bool GA4Client::doJob(int maxHits) {
    if (!held) {
        HeldBatch batch;
        batch.events = takeHits(batch.body, maxHits);
        if (batch.events == 0) {
            return false;
        }
        batch.firstTry = Clock::now();
        held = std::move(batch);
    } else if (Clock::now() < held->notBefore) {
        return false;  // still pausing before the retry: the worker looks again at its next poll
    }
    ++held->attempts;
    PostOutcome outcome = reporter->sendHits(held->body);
    bool gaveUp = false;
    if (!keepForRetry(*held, outcome, Clock::now(), gaveUp)) {
        finishHeldBatch(gaveUp);
    }
    return true;
}

}  // namespace tally
