#pragma once
// What the host or the user decides about the library: the off switch and the application's
// name and version for hosts that are not a bundle.

#include <string>

namespace tally {

// True when the user or the host said no: $DO_NOT_TRACK or $TALLY_DISABLE set to anything but
// empty or "0" (read at each call), or TallyDisable(1).
bool telemetryOff();
void setTelemetryOff(bool off);

// The host's own name and version, used instead of its bundle's when set (a null text keeps
// that one's current value).
void setHostAppInfo(const char *name, const char *version);
// Replaces `name` and `version` with what the host set, where it set them.
void applyHostAppInfo(std::string &name, std::string &version);

}  // namespace tally
