/*
 * Offers the single GA4Client as plain functions. gacInit creates it, and the others work on the
 * existing one, so before gacInit or after gacDestroy they do nothing or return -2. An existing
 * client that refuses gives -1.
 */
#include "telemetry/ga_facade.h"

#include <cstring>

#include "telemetry/ga4_client.h"

namespace tally {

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
    // c_str() is never null, so a client is created even when measurement is null or has no
    // separator.
    if (GA4Client *client = GA4Client::instance(query.c_str())) {
        client->init(clientId, userId);
    }
}

void gacSetAppInfo(const char *name, const char *id, const char *version) {
    if (GA4Client *client = GA4Client::instance(nullptr)) {
        client->setAppInfo(name, id, version);
    }
}

int gacStart(int coreOnly) {
    GA4Client *client = GA4Client::instance(nullptr);
    if (client == nullptr) {
        return -2;
    }
    return client->startClient(coreOnly) ? 0 : -1;
}

void gacHalt() {
    if (GA4Client *client = GA4Client::instance(nullptr)) {
        client->halt();
    }
}

int gacSendEvent(const char *category, const char *action, const char *label, int value,
                 int newSession, int core, const char **params, int paramCount) {
    GA4Client *client = GA4Client::instance(nullptr);
    if (client == nullptr) {
        return -2;
    }
    return client->sendEvent(category, action, label, value, newSession, core, params, paramCount)
               ? 0
               : -1;
}

void gacDestroy() {
    GA4Client::release();
}

}  // namespace tally
