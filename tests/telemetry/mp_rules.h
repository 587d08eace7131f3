#pragma once
// The Measurement Protocol's documented limits for a request body, as a checker: every body
// the library produces in the tests goes through it.

#include <string>
#include <vector>

namespace tally_test {

// Every rule the body breaks, one text each; empty when the body is valid.
std::vector<std::string> measurementProtocolViolations(const std::string &body);

// The rules an event name breaks (letters, digits, underscores, starting with a letter, at
// most 40 characters, not reserved).
std::vector<std::string> eventNameViolations(const std::string &name);

}  // namespace tally_test
