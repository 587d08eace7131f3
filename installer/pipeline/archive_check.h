#pragma once
// What a product archive may hold before anything of it is unpacked: every entry inside the
// product's bundle folder, and no symbolic link that leads out of it. unzip is given only
// archives that pass, so it can never write into another application or through a link.

#include <optional>
#include <string>

namespace platform {
class ZipSource;
}  // namespace platform

namespace hoist {

// Why the archive may not be unpacked into a folder as `bundleName` ("Hoist Demo.app"),
// naming the entry at fault; nullopt when it may. Refused: an archive without a readable
// central directory or without entries; an entry that is not below "<bundleName>/", is
// absolute, has a "..", "." or empty component, a backslash or a NUL; an entry whose Unicode
// name (the one unzip writes) differs from its plain one; an entry below an entry that is a
// symbolic link; a symbolic link whose target is absolute, empty, unreadable or climbs out of the
// bundle folder.
std::optional<std::string> unsafe_product_entry(const platform::ZipSource &archive,
                                                const std::string &bundleName);

// The same for the archive file at `path` (read through one descriptor).
std::optional<std::string> unsafe_product_archive(const std::string &path,
                                                  const std::string &bundleName);

}  // namespace hoist
