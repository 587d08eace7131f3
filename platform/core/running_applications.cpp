#include "platform/core/running_applications.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <memory>
#include <optional>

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

// The bundle ("/x/P.app") a path lies in, the innermost one; nullopt when none.
std::optional<std::string> bundleContaining(const std::string &path) {
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    for (size_t end = path.size(); end > 0;) {
        size_t at = path.rfind(".app", end - 1);
        if (at == std::string::npos)
            return std::nullopt;
        const size_t after = at + 4;
        if (after == path.size() || path[after] == '/')
            return path.substr(0, after);
        end = at;
    }
    return std::nullopt;
}

std::string linkTarget(const std::string &link) {
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length <= 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

// The script a process was started as, when it was: the kernel runs "#!" files as
// "INTERPRETER SCRIPT ..." and names the process after the script, so the first argument
// counts only when the process's name is that file's (a tool that merely names the file, such
// as a build step, is called otherwise).
std::string startedScript(const char *pid) {
    std::ifstream cmdline(std::string("/proc/") + pid + "/cmdline", std::ios::binary);
    std::string program, first;
    std::getline(cmdline, program, '\0');
    std::getline(cmdline, first, '\0');
    std::ifstream commFile(std::string("/proc/") + pid + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    constexpr size_t kCommLength = 15;  // TASK_COMM_LEN without its NUL
    const std::string name = first.substr(first.find_last_of('/') + 1).substr(0, kCommLength);
    return !comm.empty() && comm == name ? first : std::string();
}

bool ownedByUs(const char *pid) {
    struct stat info {};
    return ::stat((std::string("/proc/") + pid).c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// The bundles a process belongs to: the one holding its executable (a product started
// directly), its script (started through /bin/sh) or its working folder.
std::vector<std::string> bundlesOf(const char *pid) {
    std::vector<std::string> bundles;
    for (const std::string &program : {executableOf(pid), startedScript(pid)}) {
        if (auto bundle = Bundle::bundlePathForExecutable(program))
            bundles.push_back(*bundle);
    }
    if (auto bundle = bundleContaining(linkTarget(std::string("/proc/") + pid + "/cwd")))
        bundles.push_back(*bundle);
    return bundles;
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
            if (!allDigits(entry->d_name) || !ownedByUs(entry->d_name))
                continue;
            for (const std::string &bundlePath : bundlesOf(entry->d_name)) {
                auto bundle = Bundle::open(bundlePath);
                if (!bundle || bundle->identifier() != identifier)
                    continue;
                found.push_back({static_cast<pid_t>(std::stol(entry->d_name)), bundlePath});
                break;
            }
        }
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
