#pragma once
// User defaults of one domain (a bundle identifier): a property-list dictionary in
// <preferences folder>/<domain>.plist. Every change is a locked read-modify-write of the file,
// so threads and processes that share the domain never lose each other's keys.

#include <mutex>
#include <optional>
#include <string>

#include "platform/core/plist.h"

namespace platform {

class UserDefaults {
  public:
    explicit UserDefaults(const std::string &domain);

    // The defaults of the main bundle's identifier ("hoist" when there is no main bundle), in
    // the preferences folder as it was at the first use. Safe from any thread; never destroyed,
    // so a thread still running while the process ends finds it intact.
    static UserDefaults &standard();
    // Tests only, while no other thread uses the defaults: the next standard() is made afresh
    // (for a new preferences folder).
    static void resetStandardForTesting();

    // false when the key is absent; a stored number or text is read as a truth value.
    bool boolForKey(const std::string &key) const;
    // false when the new value could not be stored (the failure is logged once per call).
    bool setBool(const std::string &key, bool value);

    std::optional<PlistValue> objectForKey(const std::string &key) const;
    bool setObject(const std::string &key, const PlistValue &value);

    const std::string &filePath() const { return path_; }

  private:
    PlistDictionary readLocked() const;

    std::string path_;
    std::string lockPath_;
    mutable std::mutex lock_;
};

}  // namespace platform
