#pragma once
// The count of events the library accepted and will never send: dropped from a full queue, or
// in a batch that was given up. Process-wide, never reset; read by TallyDroppedEvents.

#include <cstddef>
#include <cstdint>

namespace tally {

// Adds `count`; with a `reason`, the first such drop of the process is logged.
void countDroppedEvents(size_t count, const char *reason);

uint64_t droppedEvents();

}  // namespace tally
