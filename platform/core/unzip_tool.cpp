/*
 * Picks the unzip program by testing the system path first and the bundle's helper second.
 */
#include "platform/core/unzip_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/bundle.h"

namespace platform {

namespace {

// access alone would also accept a directory, hence the test for a regular file.
bool isExecutableFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string chooseUnzipTool(const std::string &systemPath, const Bundle *bundle) {
    // Without a bundle there is no alternative, so the path is returned untested.
    if (isExecutableFile(systemPath) || bundle == nullptr)
        return systemPath;
    std::string helper = bundle->contentsPath() + "/Helpers/unzip";
    return isExecutableFile(helper) ? helper : systemPath;
}

std::string unzipToolPath() {
    return chooseUnzipTool(kSystemUnzipPath, Bundle::main());
}

}  // namespace platform
