#include "telemetry/dropped_events.h"

#include <atomic>

#include "telemetry/log_sink.h"

namespace tally {

namespace {

std::atomic<uint64_t> dropped{0};     // any thread
std::atomic<bool> dropLogged{false};  // the first logged drop has been logged

}  // namespace

void countDroppedEvents(size_t count, const char *reason) {
    dropped.fetch_add(count, std::memory_order_relaxed);
    if (reason != nullptr && !dropLogged.exchange(true)) {
        logLine("tally dropped the oldest events: %s", reason);
    }
}

uint64_t droppedEvents() {
    return dropped.load(std::memory_order_relaxed);
}

}  // namespace tally
