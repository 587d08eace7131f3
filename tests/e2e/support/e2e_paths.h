#pragma once
// Where the build put what the end-to-end tests drive (set by tests/e2e/CMakeLists.txt).

#include <string>

namespace hoist::e2e {

std::string hoistAppDir();         // the built hoist.app
std::string demoBundleTemplate();  // the built "Hoist Demo.app" (official edition)
std::string demoServerScript();    // tools/demo-server/demo-server.sh
std::string collectorProgram();    // tally-collector
std::string driverLibrary();       // libhoist-driver.so
std::string publishTool();         // hoist-publish

// What the build should have made for the suite and did not, or empty.
std::string missingBuiltPieces();
// A program of the machine the suite needs and that is not installed, or empty.
std::string missingTools();
// Whether a missing program fails the suite instead of skipping it (HOIST_REQUIRE_E2E=1, CI).
bool toolsRequired();
// In SetUp: fails when a built piece is missing; skips, or fails where tools are required,
// when a program is missing.
void requireEverythingOrSkip();

}  // namespace hoist::e2e
