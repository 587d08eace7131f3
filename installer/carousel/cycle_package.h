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
// five pages); it is unpacked on the main thread, and the support folder is the user's.
inline constexpr uint64_t kMaxCyclePackageUnpackedBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxCyclePackageEntries = 256;
// Idle limit of the package request: it fails when nothing arrives for this long, but a slow
// server that keeps delivering is waited for (the size cap bounds the whole).
inline constexpr int kCyclePackageIdleSeconds = 10;

// prefix + "cyclescroll-" + code + ".zip": the configured prefix ends with its own separator.
std::string cyclePackageUrl(const std::string &prefix, const std::string &languageCode);

// The localized CYCLEIMG_PRE of the bundle, "en" without a translation.
std::string cycleLanguageCode(const platform::Bundle *bundle);

struct CycleUnpackResult {
    bool usable = false;  // the folder may be loaded
    std::string problem;  // the log line's detail when something went wrong, else empty
};

// Unpacks the package at `zipPath` into a fresh folder beside `dirPath` with the in-process
// extractor (platform/core/zip_extract.h): only plain files and folders, at most
// kMaxCyclePackageEntries entries and kMaxCyclePackageUnpackedBytes written. Only a package
// unpacked whole takes the place of `dirPath`; otherwise what was shown before stays.
CycleUnpackResult unpackCyclePackage(const std::string &zipPath, const std::string &dirPath);

}  // namespace hoist
