#pragma once
// The Measurement Protocol's limits, as one table: the event client keeps every body within
// them, and the tests check every body against them.

#include <cstddef>
#include <string>
#include <string_view>

namespace tally::mp {

constexpr size_t kMaxEventsPerBody = 25;
constexpr size_t kMaxParamsPerEvent = 25;
constexpr size_t kMaxNameLength = 40;     // event and parameter names, in characters
constexpr size_t kMaxValueLength = 100;   // text parameter values, in characters
constexpr size_t kMaxBodyBytes = 130000;  // the service refuses a larger body whole

// Why `name` may not name an event, or nullptr when it may: letters, digits and "_",
// beginning with a letter, at most 40 characters, not a reserved name or prefix.
const char *eventNameProblem(std::string_view name);

// Why `name` may not name a parameter, or nullptr when it may: the same characters and
// length, no reserved prefix.
const char *paramNameProblem(std::string_view name);

// Characters as the service counts them: every byte but a UTF-8 continuation byte.
size_t characterCount(std::string_view text);

// `text` cut to its first `limit` characters, never inside a UTF-8 sequence. Stray
// continuation bytes count as a character every four, so broken text is cut at a bounded
// length too.
std::string cutToCharacters(std::string_view text, size_t limit);

}  // namespace tally::mp
