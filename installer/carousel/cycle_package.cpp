/*
 * Builds the package address and unpacks a downloaded ZIP with an external tool, between two
 * rounds of checks. unpackCyclePackage first lets unsafeZipEntry read the archive's directory and
 * measure its data, then runs the tool, then searches the written folder for symbolic links. Each
 * stage that fails puts its reason into the result and ends the sequence, so the tool does not run
 * on a refused archive.
 */
#include "installer/carousel/cycle_package.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "installer/shell/installer_config.h"
#include "platform/core/files.h"
#include "platform/core/task.h"
#include "platform/core/unzip_tool.h"
#include "platform/core/zip_directory.h"
#include "platform/core/zip_unpacked_size.h"

namespace hoist {

namespace {

// Empty until a test names a tool: then the platform's choice.
std::string &unzipToolOverride() {
    // Created on first use and returned by reference, so setUnzipToolPath can assign through it.
    static std::string path;
    return path;
}

// A name that unzip would write outside the folder it unpacks into; unzip prefers the
// entry's Unicode name when it has one.
bool leavesFolder(const platform::ZipEntry &entry) {
    return !platform::zipNameStaysInside(entry.name) ||
           (!entry.unicodeName.empty() && !platform::zipNameStaysInside(entry.unicodeName));
}

// The declared sizes are only claims: what the entries' data really unpacks to is measured.
std::optional<std::string> unpackedSizeProblem(const platform::ZipSource &source,
                                               const std::vector<platform::ZipEntry> &entries) {
    // Each entry gets only the allowance the earlier ones left: after 60 MiB, the next may unpack
    // to 4 MiB.
    uint64_t total = 0;
    for (const platform::ZipEntry &entry : entries) {
        std::string why;
        auto size =
            platform::zipUnpackedSize(source, entry, kMaxCyclePackageUnpackedBytes - total, &why);
        if (!size)
            return "entry \"" + entry.name + "\" " + why;
        total += *size;
    }
    return std::nullopt;
}

}  // namespace

std::string cyclePackageUrl(const std::string &prefix, const std::string &languageCode) {
    return prefix + "cyclescroll-" + languageCode + ".zip";
}

std::string cycleLanguageCode(const platform::Bundle *bundle) {
    return localizedText(bundle, "CYCLEIMG_PRE", std::string("en"));
}

std::string unzipToolPath() {
    return unzipToolOverride().empty() ? platform::unzipToolPath() : unzipToolOverride();
}
void setUnzipToolPath(const std::string &path) {
    unzipToolOverride() = path;
}

// The cheap checks on the directory come first; the data is inflated for measuring only when
// names, entry count and declared sizes have passed.
std::optional<std::string> unsafeZipEntry(const std::string &zipPath) {
    std::string error;
    auto bytes = platform::readWholeFile(zipPath, &error);
    if (!bytes)
        return "cannot read " + zipPath + ": " + error;
    const platform::ZipMemorySource source(*bytes);
    auto entries = platform::readZipDirectory(source, &error);
    if (!entries)
        return error;
    // Checked before the loop, so the number of entries also bounds the sum of declared sizes.
    if (entries->size() > kMaxCyclePackageEntries)
        return "the package holds more than " + std::to_string(kMaxCyclePackageEntries) +
               " entries";
    uint64_t declared = 0;
    for (const platform::ZipEntry &entry : *entries) {
        if (leavesFolder(entry))
            return "entry \"" + entry.name + "\" leaves the unpack folder";
        if (entry.symbolicLink)
            return "entry \"" + entry.name + "\" is a symbolic link";
        // Each size is capped at one byte above the limit. A single oversized entry still exceeds
        // the limit, but an absurd claim cannot overflow the sum and wrap it back to a small
        // number.
        declared += std::min(entry.uncompressedSize, kMaxCyclePackageUnpackedBytes + 1);
    }
    if (declared > kMaxCyclePackageUnpackedBytes)
        return "the package declares more than " + std::to_string(kMaxCyclePackageUnpackedBytes) +
               " unpacked bytes";
    return unpackedSizeProblem(source, *entries);
}

std::optional<std::string> symbolicLinkInside(const std::string &folder) {
    std::error_code error;
    // By default the iterator does not descend into linked directories, so a link is reported
    // rather than followed out of the folder.
    std::filesystem::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (it->is_symlink(error))
            return it->path().string();
    }
    return std::nullopt;
}

CycleUnpackResult unpackCyclePackage(const std::string &zipPath, const std::string &dirPath) {
    CycleUnpackResult outcome;
    if (auto unsafe = unsafeZipEntry(zipPath)) {
        outcome.problem = *unsafe;
        return outcome;
    }
    platform::TaskResult result =
        platform::taskRunner().run(unzipToolPath(), {"-o", "-q", zipPath, "-d", dirPath});
    if (!result.started) {
        // The one case where a problem text and usable = true occur together: nothing was
        // unpacked, but the caller may go on with what is there.
        outcome.usable = true;
        outcome.toolMissing = true;
        outcome.problem = result.error;
        return outcome;
    }
    if (!result.output.empty()) {
        outcome.problem = result.output;
        return outcome;
    }
    if (auto link = symbolicLinkInside(dirPath)) {
        outcome.problem = *link + " is a symbolic link";
        return outcome;
    }
    outcome.usable = true;
    return outcome;
}

}  // namespace hoist
