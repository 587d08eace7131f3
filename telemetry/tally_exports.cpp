// The exported C interface of libTally. Every export is a boundary: nothing thrown inside
// leaves it, and failures are silent apart from TallyInitialize's return code.

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "telemetry/ga_facade.h"
#include "telemetry/include/tally.h"
#include "telemetry/product_identity.h"
#include "telemetry/raw_senders.h"

namespace {

std::atomic<bool> gTallyStarted{false};  // never reset, also not by TallyClose
std::atomic<int> gTallyCoreMode{0};      // 1: only core events are sent

// Copies at most `limit` characters of `text` (null counts as empty) into `field`, which has
// room for limit + 1 bytes.
size_t copyAtMost(char *field, const char *text, size_t limit) {
    size_t n = text ? strnlen(text, limit) : 0;
    std::memcpy(field, text ? text : "", n);
    field[n] = '\0';
    return n;
}

int initialize(const char *measurement, const char *productId, const char *productGuid) {
    tally::PRODUCTINFO product;
    tally::GetProductInfo(&product);
    copyAtMost(product.id, productId, tally::kProductIdSize - 1);
    const char *guid = productGuid && productGuid[0] != '\0' ? productGuid + 1 : nullptr;
    if (copyAtMost(product.guid, guid, tally::kProductGuidSize - 3) == 0) {
        return TALLY_NO_PRODUCT_GUID;
    }
    tally::CEIPINFO ceip{};
    tally::GetCEIPInfo(&ceip, &product);
    if (ceip.identifier[0] == '\0') {
        return TALLY_NO_IDENTITY;
    }
    char clientId[37];
    copyAtMost(clientId, ceip.identifier + 1, 36);
    tally::gacInit(measurement, clientId, "");
    tally::gacSetAppInfo(product.name, product.id, product.version);
    gTallyCoreMode.store(ceip.ceip ? 0 : 1);
    int rc = tally::gacStart(gTallyCoreMode.load());
    if (rc >= 0) {
        gTallyStarted.store(true);
    }
    return rc;
}

// All four event exports: serialised in call order; the first event the client accepts in
// this process asks it to advance its session id.
void GACEvent(const char *category, const char *action, const char *label, int value, int core,
              const char **params, int paramCount) {
    static std::mutex lock;
    static bool sessionControl = false;
    std::lock_guard<std::mutex> guard(lock);
    int rc = tally::gacSendEvent(category, action, label, value, sessionControl ? 0 : 1, core,
                                 params, paramCount);
    if (rc == 0) {
        sessionControl = true;
    }
}

}  // namespace

extern "C" {

TALLY_EXPORT int TallyInitialize(const char *measurement, const char *productId,
                                 const char *productGuid) {
    try {
        return initialize(measurement, productId, productGuid);
    } catch (...) {
        return TALLY_START_REFUSED;
    }
}

TALLY_EXPORT int TallyStarted(void) {
    return gTallyStarted.load() ? 1 : 0;
}

TALLY_EXPORT void TallyCoreEventEx(const char *category, const char *action, const char *label,
                                   int value, const char **params, int paramCount) {
    try {
        GACEvent(category, action, label, value, 1, params, paramCount);
    } catch (...) {
    }
}

TALLY_EXPORT void TallyCoreEvent(const char *category, const char *action, const char *label,
                                 int value) {
    TallyCoreEventEx(category, action, label, value, nullptr, 0);
}

TALLY_EXPORT void TallyEventEx(const char *category, const char *action, const char *label,
                               int value, const char **params, int paramCount) {
    try {
        GACEvent(category, action, label, value, 0, params, paramCount);
    } catch (...) {
    }
}

TALLY_EXPORT void TallyEvent(const char *category, const char *action, const char *label,
                             int value) {
    TallyEventEx(category, action, label, value, nullptr, 0);
}

TALLY_EXPORT void TallyHalt(void) {
    try {
        tally::gacHalt();
    } catch (...) {
    }
}

TALLY_EXPORT void TallyClose(void) {
    try {
        tally::gacDestroy();
    } catch (...) {
    }
}

TALLY_EXPORT void Tally4RAWEvents(const char *query, const char *body, int core) {
    if (body == nullptr || (core == 0 && gTallyCoreMode.load() == 1)) {
        return;
    }
    try {
        // Not started (no libcurl, no thread, exiting): the body is dropped, as a failed
        // post would be.
        tally::startRawSender(query ? query : "", body);
    } catch (...) {
    }
}

}  // extern "C"
