#pragma once
// ZIP archives built entry by entry in memory, so a test archive can hold what no zip tool
// would write: absolute names, "..", backslashes, links pointing anywhere.

#include <cstdint>
#include <string>
#include <vector>

namespace hoist::test {

struct ZipFixtureEntry {
    std::string name;
    std::string content;
    bool symbolicLink = false;  // content is the link target
    bool deflated = false;      // compressed (method 8) instead of stored
    std::string unicodeName{};  // an Info-ZIP Unicode Path extra field naming it otherwise
    uint16_t madeBy = 0x031e;   // "version made by": host system (high byte) 3 is Unix
    // Local header fields that disagree with the central directory's; -1 keeps them equal.
    int localMethod = -1;
    int64_t localUncompressedSize = -1;
};

struct ZipFixtureOptions {
    // The entry count the end record declares (16 bits, as the format has it); -1: the true one.
    int64_t declaredEntries = -1;
};

// A ZIP archive of the entries, made on a Unix host; a name ending in "/" is a folder.
std::string makeZip(const std::vector<ZipFixtureEntry> &entries,
                    const ZipFixtureOptions &options = {});

}  // namespace hoist::test
