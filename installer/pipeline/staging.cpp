#include "installer/pipeline/staging.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/core/plist.h"

namespace fs = std::filesystem;

namespace hoist {

namespace {

// The closing dash keeps a search for "Foo" from matching the folders of "Foobar".
std::string prefixOf(const std::string &product) {
    return std::string(kStagingPrefix) + product + "-";
}

// The link itself is examined, not its target, so a dangling link still counts as something
// occupying the path.
bool somethingAt(const std::string &path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool isRealFolder(const std::string &path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

// The file system cannot exchange two names (or the kernel cannot).
bool exchangeUnsupported(int code) {
    // EINVAL is how a file system rejects the exchange flag, and ENOSYS means the kernel has no
    // such call.
    return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP;
}

// Two renames; the old copy goes back when the second fails.
bool swapInTwoSteps(const std::string &stagedApp, const std::string &appPath,
                    const std::string &previous, std::error_code *error) {
    if (::rename(appPath.c_str(), previous.c_str()) != 0) {
        *error = std::error_code(errno, std::generic_category());
        return false;
    }
    // errno is stored before the old copy is moved back, because that rename may overwrite it.
    if (::rename(stagedApp.c_str(), appPath.c_str()) != 0) {
        *error = std::error_code(errno, std::generic_category());
        ::rename(previous.c_str(), appPath.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string new_staging_path(const std::string &applications, const std::string &product) {
    std::random_device device;
    // Eight hexadecimal digits and the terminating null; a value of 0x2a becomes "0000002a".
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(device()));
    return applications + "/" + prefixOf(product) + suffix;
}

// The paths are collected before any caller deletes, so removals do not disturb the directory
// iteration. An error ends the loop and leaves what was found so far, which is nothing when the
// folder cannot be opened.
std::vector<std::string> staging_folders(const std::string &applications,
                                         const std::string &product) {
    std::vector<std::string> found;
    std::error_code error;
    const std::string prefix = prefixOf(product);
    for (fs::directory_iterator it(applications, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(it->path().string());
    }
    return found;
}

bool discard_staging(const std::string &stagingFolder, const std::string &appPath,
                     std::string *problem) {
    const std::string previous = stagingFolder + "/" + kPreviousCopyName;
    // This must precede remove_all, which deletes "previous" along with the folder. When the
    // application path is occupied, the old copy is not needed and goes too.
    if (!somethingAt(appPath) && isRealFolder(previous))
        ::rename(previous.c_str(), appPath.c_str());
    std::error_code error;
    // A folder that does not exist is no error here and counts as removed.
    fs::remove_all(stagingFolder, error);
    if (error)
        *problem = stagingFolder + ": " + error.message();
    return !error;
}

bool discard_leftover_staging(const std::string &applications, const std::string &product,
                              const std::string &appPath, std::string *problem) {
    bool removedAll = true;
    for (const std::string &leftover : staging_folders(applications, product)) {
        std::string why;
        // discard_staging stands first in the condition, so later folders are still tried after a
        // failure, while removedAll lets only the first reason be stored.
        if (!discard_staging(leftover, appPath, &why) && removedAll) {
            *problem = why;
            removedAll = false;
        }
    }
    return removedAll;
}

std::optional<std::string> staged_copy_problem(const std::string &stagedApp) {
    // A symbolic link to a folder is refused as well, since isRealFolder does not follow it.
    if (!isRealFolder(stagedApp))
        return "the archive holds no " + fs::path(stagedApp).filename().string();
    std::string why;
    if (!platform::readPlistDictionary(stagedApp + "/Contents/Info.plist", &why))
        return "the unpacked copy has no readable Contents/Info.plist (" + why + ")";
    return std::nullopt;
}

bool swap_into_place(const std::string &stagedApp, const std::string &appPath,
                     const std::string &stagingFolder, std::error_code *error) {
    // An exchange needs both names to exist, so a first installation uses a plain rename. After an
    // exchange the old copy lies at the stagedApp path.
    int result = somethingAt(appPath) ? ::renameat2(AT_FDCWD, stagedApp.c_str(), AT_FDCWD,
                                                    appPath.c_str(), RENAME_EXCHANGE)
                                      : ::rename(stagedApp.c_str(), appPath.c_str());
    if (result == 0)
        return true;
    if (!exchangeUnsupported(errno)) {
        *error = std::error_code(errno, std::generic_category());
        return false;
    }
    // On this path the old copy ends under kPreviousCopyName, where discard_staging looks for it.
    return swapInTwoSteps(stagedApp, appPath, stagingFolder + "/" + kPreviousCopyName, error);
}

}  // namespace hoist
