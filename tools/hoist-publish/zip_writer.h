#pragma once
// ZIP archives written with libarchive that are the same bytes for the same inputs: entries
// sorted by name, every time stamp 1980-01-01 00:00, owner 0, Unix modes reduced to 0755
// (folders, executables), 0644 (other files) and 0777 (symbolic links, stored as their
// target), deflated. Archives larger than the plain ZIP format allows (4 GiB,
// 65 535 entries) are refused.

#include <string>
#include <vector>

namespace hoist::publish {

struct ZipSource {
    std::string name;  // name inside the archive, "/" separated; folders end with "/"
    std::string path;  // the file, folder or symbolic link on disk
};

// `path` and everything below it, named `name` + the relative path, in name order.
std::vector<ZipSource> collectTree(const std::string &path, const std::string &name);

// Writes the archive through a temporary file and a rename. Throws PublishError naming the
// file that could not be read or written.
void writeReproducibleZip(const std::string &zipPath, std::vector<ZipSource> sources);

}  // namespace hoist::publish
