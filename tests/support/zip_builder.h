#pragma once
// ZIP archives built entry by entry in memory, so a test archive can hold what no zip tool
// would write: absolute names, "..", backslashes, links pointing anywhere.

#include <string>
#include <vector>

namespace hoist::test {

struct ZipFixtureEntry {
    std::string name;
    std::string content;
    bool symbolicLink = false;  // content is the link target
    bool deflated = false;      // compressed (method 8) instead of stored
    std::string unicodeName{};  // an Info-ZIP Unicode Path extra field naming it otherwise
};

// A ZIP archive of the entries, made on a Unix host; a name ending in "/" is a folder.
std::string makeZip(const std::vector<ZipFixtureEntry> &entries);

}  // namespace hoist::test
