#pragma once
// The platform log call: one line on standard error, stamped like the system log of
// macOS ("2026-12-18 15:54:46.123 hoist[4242] text"). Written with a single write
// so lines of several threads never interleave.

#include <string_view>

namespace platform {

void logLine(std::string_view text);

// printf-style convenience over logLine.
void logFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
