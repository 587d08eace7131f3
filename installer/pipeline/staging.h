#pragma once
// Replacing the installed product without ever removing it first. The new copy is unpacked
// into a staging folder inside the Applications folder (the same file system, so a rename is
// atomic), checked, and exchanged with the old copy by one rename (RENAME_EXCHANGE); the old
// copy then goes with the staging folder. At every instant the product's path holds either
// the complete old copy or the complete new one.
//
// Where the file system cannot exchange two renames do it: the old copy moves into the staging
// folder as "previous", the new one into place, and a failure of the second moves the old one back.
// A run killed between the two leaves the path empty and the complete old copy in "previous"; the
// next installation puts it back before anything else.
//
// Staging folders are named ".hoist-staging-<product>-<random>": hidden, and never "<x>.app",
// so no product and no launcher takes one for an application. One found at the start of an
// installation is a killed run's leftover and is removed.

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace hoist {

inline constexpr const char *kStagingPrefix = ".hoist-staging-";
inline constexpr const char *kPreviousCopyName = "previous";
// The archive's copy in a root-owned staging folder (the install helper's).
inline constexpr const char *kStagedArchiveName = "archive.zip";

// A fresh staging folder path for `product` in `applications` (not created).
std::string new_staging_path(const std::string &applications, const std::string &product);
// The staging folders of `product` now in `applications`.
std::vector<std::string> staging_folders(const std::string &applications,
                                         const std::string &product);

// Removes a staging folder; a complete old copy in it ("previous") first goes back to
// `appPath` when nothing is there, so no failure of a swap can lose it. false when the folder
// could not be removed (*problem says why).
bool discard_staging(const std::string &stagingFolder, const std::string &appPath,
                     std::string *problem);
// The same for every staging folder of `product` (leftovers of killed runs). false when one
// could not be removed (*problem names the first); the installation goes on all the same.
bool discard_leftover_staging(const std::string &applications, const std::string &product,
                              const std::string &appPath, std::string *problem);

// Why the unpacked copy at `stagedApp` is not a complete bundle: not a folder, or without an
// Info.plist that reads as a dictionary. nullopt when it is one.
std::optional<std::string> staged_copy_problem(const std::string &stagedApp);

// Puts `stagedApp` at `appPath`; an old copy there ends inside `stagingFolder`. On failure the
// old copy is still (or again) at `appPath` and *error says why.
bool swap_into_place(const std::string &stagedApp, const std::string &appPath,
                     const std::string &stagingFolder, std::error_code *error);

}  // namespace hoist
