#pragma once
// The unpacking tool the installer runs. As on macOS it is the system's /usr/bin/unzip; a
// desktop without one (unzip is not part of every Linux desktop) uses the copy that the
// packaged bundle carries in Contents/Helpers.

#include <string>

namespace platform {

class Bundle;

inline constexpr const char *kSystemUnzipPath = "/usr/bin/unzip";

// `systemPath` when it is an executable file; else the bundle's Contents/Helpers/unzip when
// that is one; else `systemPath`, so that a failure names the tool that was looked for.
std::string chooseUnzipTool(const std::string &systemPath, const Bundle *bundle);

// chooseUnzipTool(kSystemUnzipPath, Bundle::main()).
std::string unzipToolPath();

}  // namespace platform
