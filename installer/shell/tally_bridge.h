#pragma once
// The run-time binding of the telemetry library: libTally.so beside the executable
// (Contents/MacOS), loaded on first use. Without the library every call does nothing and
// each later call tries to load it again. Safe from any thread.

#include <string>

namespace hoist {

// The address of an export of the library, or nullptr (library or export missing).
void *tally_symbol(const char *name);

// TallyCoreEventEx("downloadbehavior", action, label, 0, nullptr, 0) when bound.
void tally_core_event(const char *action, const char *label);
// TallyClose() when bound.
void tally_close();
// TallyInitialize(measurement, productId, productGuid) when bound; true when it was called.
bool tally_initialize(const char *measurement, const char *productId, const char *productGuid);

// The measurement string of this build (measurement id, "##", API secret). Never logged.
const char *tally_measurement();

// Tests point the bridge at another library file; call before the first use.
void tally_set_library_path_for_testing(const std::string &path);

}  // namespace hoist
