#pragma once
// The run-time binding of the telemetry library: libTally.so beside the executable
// (Contents/MacOS), loaded on first use. Without the library every call does nothing and
// each later call tries to load it again. Safe from any thread.
//
// A close gate stands before the library: once tally_close has begun, every later call is
// dropped before it reaches the library, and the library is closed only after the calls
// already inside it have returned.

#include <cstddef>
#include <string>

namespace hoist {

// The address of an export of the library, or nullptr (library or export missing).
void *tally_symbol(const char *name);

// TallyCoreEventEx("downloadbehavior", action, label cut by tally_label, 0, nullptr, 0) when
// bound and the gate is open.
void tally_core_event(const char *action, const char *label);
// Closes the gate, waits for the calls in progress, then TallyClose() when bound. Later calls,
// a second tally_close among them, do nothing. Call it from the exit path, from any thread,
// while other threads may still send events.
void tally_close();
// TallyInitialize(measurement, productId, productGuid) when bound and the gate is open; true
// when it was called.
bool tally_initialize(const char *measurement, const char *productId, const char *productGuid);

// The collection endpoint drops an event whose parameter value is longer than this many
// characters, so labels are cut to it.
constexpr size_t kTallyLabelLimit = 100;
// `label` (null reads as empty) cut to its first kTallyLabelLimit characters, never inside a
// UTF-8 sequence.
std::string tally_label(const char *label);

// The measurement string of this build (measurement id, "##", API secret). Never logged.
const char *tally_measurement();

// Tests point the bridge at another library file: the handle and entries are forgotten, so
// the next call loads that file. Call while no other thread uses the bridge.
void tally_set_library_path_for_testing(const std::string &path);
// Tests open the gate again after a tally_close.
void tally_reopen_for_testing();

}  // namespace hoist
