/*
 * Gives the paths fixed at compile time through macros and decides whether a test can run at all.
 * Built pieces are checked before the machine's programs, because a missing piece is a failure
 * everywhere while a missing program may only skip the test.
 */
#include "tests/e2e/support/e2e_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace hoist::e2e {

std::string hoistAppDir() {
    return HOIST_E2E_APP_DIR;
}
std::string demoBundleTemplate() {
    return HOIST_E2E_DEMO_BUNDLE;
}
std::string demoServerScript() {
    return HOIST_E2E_SERVER_SCRIPT;
}
std::string collectorProgram() {
    return HOIST_E2E_COLLECTOR;
}
std::string driverLibrary() {
    return HOIST_E2E_DRIVER;
}
std::string publishTool() {
    return HOIST_E2E_PUBLISH_TOOL;
}

namespace {

// The order of the list decides which reason is reported when several paths are missing. R_OK asks
// only for read permission, not whether the file can be executed.
std::string firstMissing(const std::vector<std::pair<std::string, const char *>> &needed) {
    for (const auto &[path, reason] : needed)
        if (access(path.c_str(), R_OK) != 0)
            return reason;
    return {};
}

}  // namespace

std::string missingBuiltPieces() {
    return firstMissing({
        {hoistAppDir() + "/Contents/MacOS/hoist", "hoist.app was not built"},
        {demoBundleTemplate() + "/Contents/MacOS/HoistDemo", "the demo product was not built"},
        {collectorProgram(), "tally-collector was not built"},
        {driverLibrary(), "libhoist-driver.so was not built"},
        {publishTool(), "hoist-publish was not built"},
    });
}

std::string missingTools() {
    return firstMissing({
        {"/usr/bin/zip", "zip is not installed"},
        {"/usr/bin/unzip", "unzip is not installed"},
        {"/usr/sbin/nginx", "nginx is not installed"},
    });
}

// Only the exact text 1 counts; unset, empty or "true" leaves a missing program as a skip.
bool toolsRequired() {
    const char *required = std::getenv("HOIST_REQUIRE_E2E");
    return required && std::string(required) == "1";
}

// FAIL and GTEST_SKIP return from this function alone, so a caller with more setup to do must
// check the outcome before going on.
void requireEverythingOrSkip() {
    if (std::string missing = missingBuiltPieces(); !missing.empty())
        FAIL() << missing;
    if (std::string missing = missingTools(); !missing.empty()) {
        if (toolsRequired())
            FAIL() << missing << " (HOIST_REQUIRE_E2E=1: the end-to-end tests must run)";
        GTEST_SKIP() << missing << " (scripts/bootstrap.sh installs it)";
    }
}

}  // namespace hoist::e2e
