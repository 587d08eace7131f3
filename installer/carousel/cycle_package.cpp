/*
 * Builds the package address for a language and turns a downloaded archive into the folder the
 * view loads. Unpacking goes into a sibling folder first, and a rename puts it in place only after
 * the extractor has reported success. Failures come back as a text in the result instead of an
 * exception, for the caller to log.
 */
#include "installer/carousel/cycle_package.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "installer/shell/installer_config.h"
#include "platform/core/unique_fd.h"
#include "platform/core/zip_extract.h"

namespace hoist {

namespace {

platform::ZipExtractResult extractInto(const std::string &zipPath, const std::string &folder) {
    platform::ZipExtractResult result;
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link; the same holds
    // for the folder below.
    platform::UniqueFd archive(::open(zipPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    platform::UniqueFd destination(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!archive.valid() || !destination.valid()) {
        result.problem =
            "cannot open " + (archive.valid() ? folder : zipPath) + ": " + std::strerror(errno);
        return result;
    }
    platform::ZipExtractRules rules;
    rules.maxEntries = kMaxCyclePackageEntries;
    rules.maxBytes = kMaxCyclePackageUnpackedBytes;
    return platform::extractZip(archive.get(), destination.get(), rules);
}

// The fresh folder takes the place of the one shown so far, in one exchange when there is one.
bool putInPlace(const std::string &fresh, const std::string &dirPath, std::string *problem) {
    std::error_code error;
    // symlink_status looks at the entry itself, so even a dangling link counts as existing. The
    // distinction matters because RENAME_EXCHANGE fails unless both names exist.
    const bool existing = std::filesystem::exists(std::filesystem::symlink_status(dirPath, error));
    int moved =
        existing ? ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dirPath.c_str(), RENAME_EXCHANGE)
                 : ::rename(fresh.c_str(), dirPath.c_str());
    if (moved != 0 && existing) {
        // A file system that cannot exchange: the old folder goes first.
        std::filesystem::remove_all(dirPath, error);
        moved = ::rename(fresh.c_str(), dirPath.c_str());
    }
    if (moved != 0) {
        *problem = "cannot move the package into " + dirPath + ": " + std::strerror(errno);
        return false;
    }
    // After a plain rename nothing is left under this name and the call does nothing.
    std::filesystem::remove_all(fresh, error);  // the old folder, after an exchange
    return true;
}

}  // namespace

std::string cyclePackageUrl(const std::string &prefix, const std::string &languageCode) {
    return prefix + "cyclescroll-" + languageCode + ".zip";
}

std::string cycleLanguageCode(const platform::Bundle *bundle) {
    return localizedText(bundle, "CYCLEIMG_PRE", std::string("en"));
}

CycleUnpackResult unpackCyclePackage(const std::string &zipPath, const std::string &dirPath) {
    CycleUnpackResult outcome;
    // "x/cyclescroll" is unpacked in "x/cyclescroll.unpacking": with the same parent folder, the
    // later rename normally stays within one file system, as rename requires.
    const std::string fresh = dirPath + ".unpacking";
    std::error_code error;
    // A leftover of an interrupted run would make mkdir fail.
    std::filesystem::remove_all(fresh, error);
    if (::mkdir(fresh.c_str(), 0700) != 0) {
        outcome.problem = "cannot create " + fresh + ": " + std::strerror(errno);
        return outcome;
    }
    platform::ZipExtractResult extracted = extractInto(zipPath, fresh);
    if (!extracted.ok) {
        std::filesystem::remove_all(fresh, error);
        outcome.problem = extracted.problem;
        return outcome;
    }
    outcome.usable = putInPlace(fresh, dirPath, &outcome.problem);
    return outcome;
}

}  // namespace hoist
