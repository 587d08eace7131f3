#pragma once
// Where the user's files live, in the macOS sense, mapped onto the XDG folders.

#include <string>

namespace platform {

// The user's Application Support folder: $XDG_DATA_HOME, or ~/.local/share. Empty when
// neither XDG_DATA_HOME nor a home folder is known.
std::string applicationSupportDirectory();

// The user's preferences folder for user defaults: $XDG_CONFIG_HOME, or ~/.config.
std::string preferencesDirectory();

// The Applications folder: "/Applications", or $HOIST_APPLICATIONS_DIR when set (sandboxed
// runs, the demo and tests).
std::string applicationsDirectory();

// Where desktop entries make applications appear in the desktop's menu: the user's own,
// $XDG_DATA_HOME/applications (~/.local/share/applications), and the system's for programs
// installed by the administrator, /usr/local/share/applications or
// $HOIST_SYSTEM_DESKTOP_ENTRIES_DIR when set (sandboxed runs and tests).
std::string userDesktopEntriesDirectory();
std::string systemDesktopEntriesDirectory();

// The user's home folder: $HOME, or the password database entry.
std::string homeDirectory();

}  // namespace platform
