#pragma once
// The run-time binding of the telemetry library: libTally.so beside the executable
// (Contents/MacOS), loaded on first use. Without the library every call does nothing and
// each later call tries to load it again. Safe from any thread: the library itself keeps
// its exports safe against a close on another thread and cuts labels to the service's limit.
//
// What stays here is hoist's own: its category, its measurement, and that telemetry ends for
// good with the exit path's tally_close (later calls, a second close among them, do nothing).

#include <string>

namespace hoist {

// The address of an export of the library, or nullptr (library or export missing).
void *tally_symbol(const char *name);

// TallyCoreEventEx("downloadbehavior", action, label (null reads as empty), 0, nullptr, 0)
// when bound and not closed.
void tally_core_event(const char *action, const char *label);
// TallyClose() when bound, once; every later call of the bridge does nothing. Call it from the
// exit path, from any thread, while other threads may still send events.
void tally_close();
// TallyInitialize(measurement, productId, productGuid) when bound and not closed; true when it
// was called.
bool tally_initialize(const char *measurement, const char *productId, const char *productGuid);

// The measurement string of this build (measurement id, "##", API secret). Never logged.
const char *tally_measurement();

// Tests point the bridge at another library file: the handle and entries are forgotten, so
// the next call loads that file. Call while no other thread uses the bridge.
void tally_set_library_path_for_testing(const std::string &path);
// Tests open the bridge again after a tally_close.
void tally_reopen_for_testing();

}  // namespace hoist
