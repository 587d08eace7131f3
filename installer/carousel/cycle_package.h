#pragma once
// The carousel package on disk: its address, the language it is asked for, and the checks
// that keep its unpacking inside the unpack folder. No Qt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class Bundle;
}

namespace hoist {

// Largest package accepted from the server; a bigger answer is dropped unread.
inline constexpr std::size_t kMaxCyclePackageBytes = 32u * 1024 * 1024;
// Most that a package may unpack to, and most entries it may hold (a carousel has at most
// five pages); unzip runs on the main thread, and the support folder is the user's.
inline constexpr uint64_t kMaxCyclePackageUnpackedBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxCyclePackageEntries = 256;
// Idle limit of the package request: it fails when nothing arrives for this long, but a slow
// server that keeps delivering is waited for (the size cap bounds the whole).
inline constexpr int kCyclePackageIdleSeconds = 10;

// prefix + "cyclescroll-" + code + ".zip": the configured prefix ends with its own separator.
std::string cyclePackageUrl(const std::string &prefix, const std::string &languageCode);

// The localized CYCLEIMG_PRE of the bundle, "en" without a translation.
std::string cycleLanguageCode(const platform::Bundle *bundle);

// The unpacking tool: platform::unzipToolPath(), or the one a test names (empty: the
// platform's again).
std::string unzipToolPath();
void setUnzipToolPath(const std::string &path);

// Why the ZIP at `zipPath` must not be unpacked, or nullopt when every entry stays inside the
// unpack folder: an entry with an absolute name, a ".." component or a backslash, a symbolic
// link, a file that is no readable ZIP archive, more than kMaxCyclePackageEntries entries, or
// more than kMaxCyclePackageUnpackedBytes in all, as declared or as really inflated.
std::optional<std::string> unsafeZipEntry(const std::string &zipPath);

// After unpacking: the first symbolic link found under `folder`, or nullopt.
std::optional<std::string> symbolicLinkInside(const std::string &folder);

struct CycleUnpackResult {
    bool usable = false;       // the folder may be loaded
    std::string problem;       // the log line's detail when something went wrong, else empty
    bool toolMissing = false;  // the tool could not be run (what is there is still used)
};

// Unpacks the package at `zipPath` into `dirPath` with the unzip tool after checking every
// entry, then checks what was written. A quiet unzip prints nothing when it succeeds, so any
// word from it is a failure.
CycleUnpackResult unpackCyclePackage(const std::string &zipPath, const std::string &dirPath);

}  // namespace hoist
