#include "tests/e2e/support/e2e_paths.h"

#include <unistd.h>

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

std::string missingPieces() {
    const std::pair<std::string, const char *> needed[] = {
        {hoistAppDir() + "/Contents/MacOS/hoist", "hoist.app was not built"},
        {demoBundleTemplate() + "/Contents/MacOS/HoistDemo", "the demo product was not built"},
        {collectorProgram(), "tally-collector was not built"},
        {driverLibrary(), "libhoist-driver.so was not built"},
        {"/usr/bin/zip", "zip is not installed"},
        {"/usr/sbin/nginx", "nginx is not installed"},
    };
    for (const auto &[path, reason] : needed)
        if (access(path.c_str(), R_OK) != 0)
            return reason;
    return {};
}

}  // namespace hoist::e2e
