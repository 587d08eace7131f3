// The exported C interface of libTally. Every export is a boundary: nothing thrown inside
// leaves it, and failures are silent apart from the return codes. Every export may be called
// from any thread at any time, before TallyInitialize and after TallyClose included: the
// facade's client lock keeps a client alive while a call uses it.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "telemetry/dropped_events.h"
#include "telemetry/ga_facade.h"
#include "telemetry/include/tally.h"
#include "telemetry/log_sink.h"
#include "telemetry/product_identity.h"
#include "telemetry/raw_senders.h"
#include "telemetry/tally_settings.h"

namespace {

std::atomic<bool> gTallyStarted{false};  // never reset, also not by TallyClose
std::atomic<int> gTallyCoreMode{0};      // 1: only core events are sent

// The application information last handed to the client, so that TallySetAppInfo can change
// it while the client runs. Guarded by appInfoLock.
std::mutex appInfoLock;
std::string gAppName;
std::string gAppId;
std::string gAppVersion;

constexpr auto kFlushLook = std::chrono::milliseconds(2);

// Copies at most `limit` characters of `text` (null counts as empty) into `field`, which has
// room for limit + 1 bytes.
size_t copyAtMost(char *field, const char *text, size_t limit) {
    size_t n = text ? strnlen(text, limit) : 0;
    std::memcpy(field, text ? text : "", n);
    field[n] = '\0';
    return n;
}

// At exit the client is closed before libcurl's and OpenSSL's own exit handlers run: exit
// runs handlers in reverse order of registration, and this one is registered after the first
// client loaded and initialised libcurl.
void closeAtExit() {
    try {
        tally::gacDestroy();
    } catch (...) {
    }
}

void registerCloseAtExit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(closeAtExit); });
}

void applyAppInfo(const tally::PRODUCTINFO &product) {
    std::lock_guard<std::mutex> guard(appInfoLock);
    gAppName = product.name;
    gAppId = product.id;
    gAppVersion = product.version;
    tally::applyHostAppInfo(gAppName, gAppVersion);
    tally::gacSetAppInfo(gAppName.c_str(), gAppId.c_str(), gAppVersion.c_str());
}

int initialize(const char *measurement, const char *productId, const char *productGuid) {
    tally::PRODUCTINFO product;
    tally::GetProductInfo(&product);
    copyAtMost(product.id, productId, tally::kProductIdSize - 1);
    const char *guid = productGuid && productGuid[0] != '\0' ? productGuid + 1 : nullptr;
    if (copyAtMost(product.guid, guid, tally::kProductGuidSize - 3) == 0) {
        return TALLY_NO_PRODUCT_GUID;
    }
    if (tally::telemetryOff()) {
        return TALLY_OK;  // nothing is read, written, started or sent
    }
    tally::CEIPINFO ceip{};
    tally::GetCEIPInfo(&ceip, &product);
    if (ceip.identifier[0] == '\0') {
        return TALLY_NO_IDENTITY;
    }
    char clientId[37];
    copyAtMost(clientId, ceip.identifier + 1, 36);
    tally::gacInit(measurement, clientId, "");
    registerCloseAtExit();
    applyAppInfo(product);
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
    static bool sessionControl = false;  // guarded by lock
    std::lock_guard<std::mutex> guard(lock);
    int rc = tally::gacSendEvent(category, action, label, value, sessionControl ? 0 : 1, core,
                                 params, paramCount);
    if (rc == 0) {
        sessionControl = true;
    }
}

int flush(int timeoutMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        int unsent = tally::gacUnsent();
        if (unsent == TALLY_NO_CLIENT && tally::telemetryOff()) {
            return 0;  // off: nothing waits to be sent
        }
        if (unsent <= 0 || std::chrono::steady_clock::now() >= deadline) {
            return unsent;
        }
        std::this_thread::sleep_for(kFlushLook);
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

TALLY_EXPORT int TallyFlush(int timeoutMs) {
    try {
        return flush(timeoutMs);
    } catch (...) {
        return TALLY_NO_CLIENT;
    }
}

TALLY_EXPORT unsigned long long TallyDroppedEvents(void) {
    return tally::droppedEvents();
}

TALLY_EXPORT void TallyDisable(int disabled) {
    try {
        tally::setTelemetryOff(disabled != 0);
        if (disabled != 0) {
            tally::gacDestroy();
        }
    } catch (...) {
    }
}

TALLY_EXPORT void TallySetLogSink(TallyLogFn sink, void *user) {
    try {
        tally::setLogSink(sink, user);
    } catch (...) {
    }
}

TALLY_EXPORT void TallySetAppInfo(const char *name, const char *version) {
    try {
        tally::setHostAppInfo(name, version);
        std::lock_guard<std::mutex> guard(appInfoLock);
        tally::applyHostAppInfo(gAppName, gAppVersion);
        tally::gacSetAppInfo(gAppName.c_str(), gAppId.c_str(), gAppVersion.c_str());
    } catch (...) {
    }
}

TALLY_EXPORT void Tally4RAWEvents(const char *query, const char *body, int core) {
    if (body == nullptr || (core == 0 && gTallyCoreMode.load() == 1)) {
        return;
    }
    try {
        if (tally::telemetryOff()) {
            return;
        }
        // Not started (no libcurl, too many waiting, exiting): the body is dropped, as a
        // failed post would be.
        tally::startRawSender(query ? query : "", body);
    } catch (...) {
    }
}

}  // extern "C"
