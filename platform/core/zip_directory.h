#pragma once
// The central directory of a ZIP archive: the names and kinds of its entries, read without
// unpacking anything, so an archive can be judged before a tool writes it out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ZipEntry {
    std::string name;           // as stored, "/" separated
    bool symbolicLink = false;  // a Unix symbolic link entry
};

// The entries of the archive in `bytes` (ZIP and ZIP64). nullopt with a reason in *error when
// the bytes hold no readable central directory.
std::optional<std::vector<ZipEntry>> readZipDirectory(std::string_view bytes,
                                                      std::string *error = nullptr);

}  // namespace platform
