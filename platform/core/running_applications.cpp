/*
 * Finds the processes that run from a given application bundle by walking /proc. Each numeric
 * entry is followed through its exe link to the executable and on to the enclosing bundle, whose
 * identifier is compared with the wanted one. A process without a bundle that opens is skipped,
 * and nothing is cached between calls.
 */
#include "platform/core/running_applications.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>

#include "platform/core/bundle.h"

namespace platform {
namespace {

// Process folders in /proc are named by their pid, so "self" and ".." drop out here.
bool allDigits(const char *name) {
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name)))
            return false;
    }
    return true;
}

std::string executableOf(const char *pid) {
    const std::string link = std::string("/proc/") + pid + "/exe";
    char target[PATH_MAX];
    // readlink adds no terminating NUL, so the path is built from the length. A process that has
    // just ended gives an empty path.
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    std::string path(target, static_cast<size_t>(length));
    // Linux appends this when the running file was unlinked: "/a/b (deleted)" becomes "/a/b".
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

class ProcRunningApplications final : public RunningApplications {
  public:
    std::vector<RunningApplication> withBundleIdentifier(
        const std::string &identifier) const override {
        std::vector<RunningApplication> found;
        std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
        if (!proc)
            return found;
        while (const dirent *entry = readdir(proc.get())) {
            if (!allDigits(entry->d_name))
                continue;
            auto bundlePath = Bundle::bundlePathForExecutable(executableOf(entry->d_name));
            if (!bundlePath)
                continue;
            auto bundle = Bundle::open(*bundlePath);
            if (!bundle || bundle->identifier() != identifier)
                continue;
            found.push_back({static_cast<pid_t>(std::stol(entry->d_name)), *bundlePath});
        }
        // Ordering by pid keeps the result independent of the order readdir delivers.
        std::sort(found.begin(), found.end(),
                  [](const auto &a, const auto &b) { return a.pid < b.pid; });
        return found;
    }
};

}  // namespace

RunningApplications &RunningApplications::system() {
    static ProcRunningApplications applications;
    return applications;
}

}  // namespace platform
