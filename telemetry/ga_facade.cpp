#include "telemetry/ga_facade.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "telemetry/ga4_client.h"

namespace tally {

namespace {

// Guards the single client's existence: every facade function holds it while it uses the
// client, so TallyClose on one thread never frees a client that an event call on another is
// inside. The client is destroyed after the lock is released (its worker may take a moment to
// end), and later calls already find no client.
std::mutex clientLock;

}  // namespace

std::string measurementQuery(const char *measurement) {
    if (measurement == nullptr) {
        return "";
    }
    const char *separator = std::strstr(measurement, "##");
    if (separator == nullptr) {
        return "";
    }
    // The first "##" splits the text: "G-1##abc" gives "measurement_id=G-1&api_secret=abc", and a
    // later "##" stays in the second part.
    return "measurement_id=" + std::string(measurement, separator) +
           "&api_secret=" + std::string(separator + 2);
}

void gacInit(const char *measurement, const char *clientId, const char *userId) {
    std::string query = measurementQuery(measurement);
    std::lock_guard<std::mutex> guard(clientLock);
    if (GA4Client *client = GA4Client::instance(query.c_str())) {
        client->init(clientId, userId);
    }
}

void gacSetAppInfo(const char *name, const char *id, const char *version) {
    std::lock_guard<std::mutex> guard(clientLock);
    if (GA4Client *client = GA4Client::instance(nullptr)) {
        client->setAppInfo(name, id, version);
    }
}

int gacStart(int coreOnly) {
    std::lock_guard<std::mutex> guard(clientLock);
    GA4Client *client = GA4Client::instance(nullptr);
    if (client == nullptr) {
        return -2;
    }
    return client->startClient(coreOnly) ? 0 : -1;
}

void gacHalt() {
    std::lock_guard<std::mutex> guard(clientLock);
    if (GA4Client *client = GA4Client::instance(nullptr)) {
        client->halt();
    }
}

int gacSendEvent(const char *category, const char *action, const char *label, int value,
                 int newSession, int core, const char **params, int paramCount) {
    std::lock_guard<std::mutex> guard(clientLock);
    GA4Client *client = GA4Client::instance(nullptr);
    if (client == nullptr) {
        return -2;
    }
    return client->sendEvent(category, action, label, value, newSession, core, params, paramCount)
               ? 0
               : -1;
}

void gacDestroy() {
    std::unique_ptr<GA4Client> closing;
    {
        std::lock_guard<std::mutex> guard(clientLock);
        closing.reset(GA4Client::takeInstance());
    }
}

int gacUnsent() {
    std::lock_guard<std::mutex> guard(clientLock);
    GA4Client *client = GA4Client::instance(nullptr);
    if (client == nullptr) {
        return -2;
    }
    size_t unsent = client->unsentEvents();
    return unsent > 0x7fffffff ? 0x7fffffff : static_cast<int>(unsent);
}

}  // namespace tally
