#pragma once
// Where the build put what the end-to-end tests drive (set by tests/e2e/CMakeLists.txt).

#include <string>

namespace hoist::e2e {

std::string hoistAppDir();         // the built hoist.app
std::string demoBundleTemplate();  // the built "Hoist Demo.app" (official edition)
std::string demoServerScript();    // tools/demo-server/demo-server.sh
std::string collectorProgram();    // tally-collector
std::string driverLibrary();       // libhoist-driver.so

// Why the end-to-end suite cannot run here, or empty when everything it needs was built.
std::string missingPieces();

}  // namespace hoist::e2e
