/*
 * Starts programs and bundles as detached children and hands addresses to the desktop.
 * SystemWorkspace's opening and launching calls end in spawnDetached, except when openBundle finds
 * the same bundle already running and passes it to the installed front request. A true result from
 * a launch means that the child was started, not that it did its work. The front request has to be
 * set on systemWorkspace() beforehand, otherwise openBundle launches another copy.
 */
#include "platform/core/workspace.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/core/bundle.h"
#include "platform/core/log.h"
#include "platform/core/running_applications.h"

extern char **environ;

namespace platform {

bool spawnDetached(const std::vector<std::string> &argv, pid_t *pid) {
    if (argv.empty())
        return false;
    std::vector<char *> args;
    for (const auto &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer. The other pointers borrow
    // the strings in argv, which outlive the call.
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // The child outlives hoist and must not write into (or keep open) the installer's log,
    // which standard output and standard error point at, nor read hoist's input.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // The error number is the return value, not errno, so strerror gets it directly.
    const int error = posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        logFormat("Cannot start %s: %s", argv[0].c_str(), std::strerror(error));
        return false;
    }
    if (pid != nullptr)
        *pid = child;
    // Without a wait the exited child would stay a zombie while hoist runs. The thread captures
    // the pid by value because it outlives this call.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool SystemWorkspace::openURL(const std::string &url) {
    // The address is one argument of xdg-open, never shell text; one that begins with "-"
    // would be read as an option and is refused.
    if (url.empty() || url.front() == '-') {
        logFormat("Refusing to open the address \"%s\"", url.c_str());
        return false;
    }
    return spawnDetached({"xdg-open", url});
}

bool SystemWorkspace::openBundle(const std::string &bundlePath) {
    auto bundle = Bundle::open(bundlePath);
    if (!bundle)
        return false;
    const std::string identifier = bundle->identifier();
    if (!identifier.empty() && frontRequest_) {
        for (const auto &running : RunningApplications::system().withBundleIdentifier(identifier)) {
            // A running copy with the same identifier at another path does not count. On a match
            // the front request's answer is final: false does not lead to a launch.
            if (running.bundlePath == bundle->path())
                return frontRequest_(running.bundlePath);
        }
    }
    return launchBundle(bundlePath);
}

bool SystemWorkspace::launchBundle(const std::string &bundlePath, pid_t *pid) {
    auto bundle = Bundle::open(bundlePath);
    if (!bundle) {
        logFormat("Cannot open bundle %s", bundlePath.c_str());
        return false;
    }
    auto executable = bundle->executablePath();
    if (!executable) {
        logFormat("Bundle %s names no executable", bundlePath.c_str());
        return false;
    }
    return spawnDetached({*executable}, pid);
}

SystemWorkspace &systemWorkspace() {
    static SystemWorkspace workspace;
    return workspace;
}

Workspace &Workspace::shared() {
    return systemWorkspace();
}

}  // namespace platform
