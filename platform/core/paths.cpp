#include "platform/core/paths.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace platform {

namespace {

// An unset variable and an empty one read alike, so callers need only test for empty.
std::string environment(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// XDG says a relative value is invalid and must be ignored.
std::string xdgFolder(const char *variable, const char *fallbackUnderHome) {
    std::string v = environment(variable);
    if (!v.empty() && v.front() == '/') {
        return v;
    }
    // Without a home the default would start at the root, as "/.config", so the answer stays
    // empty.
    std::string home = homeDirectory();
    return home.empty() ? "" : home + fallbackUnderHome;
}

}  // namespace

std::string homeDirectory() {
    std::string home = environment("HOME");
    if (!home.empty()) {
        return home;
    }
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return "";
}

std::string applicationSupportDirectory() {
    return xdgFolder("XDG_DATA_HOME", "/.local/share");
}

std::string preferencesDirectory() {
    return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string applicationsDirectory() {
    std::string v = environment("HOIST_APPLICATIONS_DIR");
    return v.empty() ? "/Applications" : v;
}

std::string userDesktopEntriesDirectory() {
    std::string data = applicationSupportDirectory();
    return data.empty() ? "" : data + "/applications";
}

std::string systemDesktopEntriesDirectory() {
    std::string v = environment("HOIST_SYSTEM_DESKTOP_ENTRIES_DIR");
    return v.empty() ? "/usr/local/share/applications" : v;
}

}  // namespace platform
