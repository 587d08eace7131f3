#pragma once
// The desktop entry of an installed product: what makes a bundle in the Applications folder
// appear in the desktop's menu and launcher, as an application in /Applications does by
// itself on the system the installer was made for. Written after a successful installation,
// replaced by the next one: the user's entries folder on the user route, the system's (by the
// install helper) on the administrator route.

#include <optional>
#include <string>

namespace hoist {

// The icon named when the bundle has none of its own (a themed icon every desktop knows).
inline constexpr const char *kDefaultDesktopIcon = "application-x-executable";

struct DesktopEntry {
    std::string fileName;  // "<CFBundleIdentifier>.desktop"
    std::string text;      // the [Desktop Entry] group, one key a line
};

// The entry of the bundle at `appPath` (absolute): Name from CFBundleName (else the bundle's
// folder name), Exec the bundle's executable quoted, Icon the PNG or SVG CFBundleIconFile
// names in Contents/Resources (kDefaultDesktopIcon without one). nullopt with *why when the
// bundle names no executable or no usable identifier.
std::optional<DesktopEntry> desktop_entry_for(const std::string &appPath, std::string *why);

// `path` as one argument of an Exec key: in double quotes, with the characters the Desktop
// Entry format reserves there escaped, then escaped again as a string value ("%" doubled).
std::string desktop_exec_argument(const std::string &path);

// Writes the entry into `folder` (created 0755 when missing) in one step, mode 0644; false
// with *why otherwise.
bool write_desktop_entry(const std::string &folder, const DesktopEntry &entry, std::string *why);

}  // namespace hoist
