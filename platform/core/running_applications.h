#pragma once
// Running applications by bundle identifier: every process of this user whose executable lies
// inside an X.app/Contents/MacOS folder, or whose script argument does (a product started
// through a wrapper script runs as /bin/sh), or whose working folder lies inside an X.app
// folder, belongs to
// that bundle, whose Info.plist names its identifier. Other users' processes never count.

#include <sys/types.h>
#include <string>
#include <vector>

namespace platform {

struct RunningApplication {
    pid_t pid = 0;
    std::string bundlePath;  // the X.app folder
};

class RunningApplications {
  public:
    virtual ~RunningApplications() = default;
    // The processes of bundles with this identifier, by process id (the current one too).
    virtual std::vector<RunningApplication> withBundleIdentifier(
        const std::string &identifier) const = 0;

    // Reads /proc; processes of other users are skipped.
    static RunningApplications &system();
};

}  // namespace platform
