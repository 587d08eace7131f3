#pragma once
// Application bundles in the macOS layout: X.app/Contents/{Info.plist,MacOS/,Resources/}.
// The installer's own bundle is found from its executable; other bundles (the installed
// product, test bundles) are opened from a path.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/plist.h"

namespace platform {

class Bundle {
  public:
    // Opens the bundle folder at `path` (the X.app folder). nullopt when it is not a folder.
    // A bundle without a readable Info.plist opens with an empty information dictionary.
    static std::optional<Bundle> open(const std::string &path);

    // The bundle the running executable lies in (/proc/self/exe inside X.app/Contents/MacOS),
    // or nullptr when the executable is not inside a bundle. Found once per process.
    static const Bundle *main();

    // Tests and tools that are not inside a bundle can name the main bundle. Call before
    // anything reads main(); not thread-safe against concurrent readers.
    static void setMainBundlePath(const std::string &path);

    // "/x/hoist.app" for "/x/hoist.app/Contents/MacOS/hoist"; nullopt otherwise.
    static std::optional<std::string> bundlePathForExecutable(const std::string &executable);

    const std::string &path() const { return path_; }
    const PlistDictionary &infoDictionary() const { return info_; }
    // A text value of the information dictionary; nullopt when absent or not a text.
    std::optional<std::string> infoString(const std::string &key) const;
    std::string identifier() const { return infoString("CFBundleIdentifier").value_or(""); }

    std::string contentsPath() const { return path_ + "/Contents"; }
    std::string executableFolder() const { return path_ + "/Contents/MacOS"; }
    std::string resourcesPath() const { return path_ + "/Contents/Resources"; }
    // Contents/MacOS/<CFBundleExecutable>; nullopt without that key.
    std::optional<std::string> executablePath() const;

    // Resources/<name>.<type>, else <lang>.lproj/<name>.<type> for the chosen language;
    // nullopt when no such file exists.
    std::optional<std::string> pathForResource(const std::string &name,
                                               const std::string &type) const;

    // The text for `key` in <lang>.lproj/<table>.strings. Without an entry: `value` when it
    // is not empty, otherwise the key itself.
    std::string localizedString(const std::string &key, const std::string &value = "",
                                const std::string &table = "Localizable") const;

    // The localization in use: the first of the user's languages the bundle has, else "en".
    // Read from the environment at every call; each language's table is read once.
    std::string language() const;

    // The user's languages in order of preference from LANGUAGE, LC_ALL, LC_MESSAGES and
    // LANG, each also without its region ("ar_EG.UTF-8" gives "ar_EG", "ar"), then "en".
    static std::vector<std::string> preferredLanguages();

  private:
    struct Tables;
    Bundle(std::string path, PlistDictionary info);

    std::string path_;
    PlistDictionary info_;
    std::shared_ptr<Tables> tables_;  // shared by copies: each table is read and reported once
};

}  // namespace platform
