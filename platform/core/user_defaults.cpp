#include "platform/core/user_defaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"

namespace platform {

namespace {

// A domain names a file; anything that could leave the preferences folder is replaced.
std::string fileNameForDomain(const std::string &domain) {
    std::string name = domain.empty() ? "hoist" : domain;
    for (char &c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    if (name.front() == '.') {
        name.insert(0, "_");
    }
    return name + ".plist";
}

// Holds an flock on the domain's lock file for the lifetime of the object. Separate open()s
// get separate locks, so this also orders threads of one process.
class FileLock {
  public:
    FileLock(const std::string &path, int operation) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
        if (fd_ >= 0) {
            while (::flock(fd_, operation) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

  private:
    int fd_ = -1;
};

}  // namespace

UserDefaults::UserDefaults(const std::string &domain) {
    std::string folder = preferencesDirectory();
    createDirectories(folder, kPrivateFolderMode);
    path_ = folder + "/" + fileNameForDomain(domain);
    lockPath_ = path_ + ".lock";
}

namespace {
// Made on first use and never destroyed: threads may still read defaults while the process
// ends. Tests drop it so the next use reads the preferences folder again.
std::atomic<UserDefaults *> standardDefaults{nullptr};
}  // namespace

UserDefaults &UserDefaults::standard() {
    UserDefaults *defaults = standardDefaults.load(std::memory_order_acquire);
    if (defaults == nullptr) {
        auto *fresh = new UserDefaults(Bundle::main() ? Bundle::main()->identifier() : "hoist");
        if (standardDefaults.compare_exchange_strong(defaults, fresh, std::memory_order_acq_rel))
            defaults = fresh;
        else
            delete fresh;  // another thread made it first; both name the same file
    }
    return *defaults;
}

void UserDefaults::resetStandardForTesting() {
    delete standardDefaults.exchange(nullptr);
}

PlistDictionary UserDefaults::readLocked() const {
    if (!pathExists(path_)) {
        return {};
    }
    std::string error;
    auto dict = readPlistDictionary(path_, &error);
    if (!dict) {
        // Keep the unreadable file for inspection instead of overwriting it at the next write.
        std::string aside = path_ + ".unreadable";
        ::rename(path_.c_str(), aside.c_str());
        logLine("user defaults unreadable, moved to " + aside + ": " + error);
    }
    return dict.value_or(PlistDictionary{});
}

std::optional<PlistValue> UserDefaults::objectForKey(const std::string &key) const {
    std::lock_guard<std::mutex> guard(lock_);
    FileLock file(lockPath_, LOCK_SH);
    PlistDictionary dict = readLocked();
    auto it = dict.find(key);
    if (it == dict.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool UserDefaults::boolForKey(const std::string &key) const {
    auto value = objectForKey(key);
    return value && value->truthValue();
}

bool UserDefaults::setObject(const std::string &key, const PlistValue &value) {
    std::lock_guard<std::mutex> guard(lock_);
    FileLock file(lockPath_, LOCK_EX);
    PlistDictionary dict = readLocked();
    dict[key] = value;
    std::string error;
    if (!writePlistXmlAtomically(path_, PlistValue(std::move(dict)), &error, kPrivateFileMode)) {
        logLine("user defaults not saved: " + error);
        return false;
    }
    return true;
}

bool UserDefaults::setBool(const std::string &key, bool value) {
    return setObject(key, PlistValue(value));
}

}  // namespace platform
