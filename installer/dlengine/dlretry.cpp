#include "installer/dlengine/dlretry.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "installer/dlengine/dlengine.h"
#include "installer/dlengine/dltesting.h"
#include "installer/dlengine/dltext.h"

namespace {

std::atomic<long> first_wait_override{0};

int64_t first_wait(void) {
    long ms = first_wait_override.load(std::memory_order_relaxed);
    return ms > 0 ? ms : DLRETRY_FIRST_WAIT_MS;
}

}  // namespace

void dltesting_set_first_wait(long ms) {
    first_wait_override.store(ms, std::memory_order_relaxed);
}

bool dlretry_transient_curl(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

bool dlretry_transient_status(int status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

int64_t dlretry_parse_retry_after(const char *value) {
    int64_t seconds = 0;
    const char *rest = scan_int64(value, &seconds);
    if (rest != nullptr && (*rest == '\0' || *rest == ' ' || *rest == '\r')) {
        return seconds >= DLRETRY_MAX_WAIT_MS / 1000 ? DLRETRY_MAX_WAIT_MS : seconds * 1000;
    }
    time_t when = curl_getdate(value, nullptr);
    if (when == -1) {
        return -1;
    }
    time_t now = time(nullptr);
    if (when <= now) {
        return 0;
    }
    int64_t wait = static_cast<int64_t>(when - now);
    return wait >= DLRETRY_MAX_WAIT_MS / 1000 ? DLRETRY_MAX_WAIT_MS : wait * 1000;
}

int64_t dlretry_wait_ms(int n, int64_t retry_after_ms) {
    if (retry_after_ms >= 0) {
        return retry_after_ms < DLRETRY_MAX_WAIT_MS ? retry_after_ms : DLRETRY_MAX_WAIT_MS;
    }
    int64_t wait = first_wait();
    for (int i = 1; i < n && wait < DLRETRY_MAX_WAIT_MS; ++i) {
        wait *= 2;
    }
    return wait < DLRETRY_MAX_WAIT_MS ? wait : DLRETRY_MAX_WAIT_MS;
}

void dlretry_sleep(int64_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int32_t dlretry_status_code(int status) {
    return DL_E_HTTP_STATUS - status;
}
