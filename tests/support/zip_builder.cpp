#include "tests/support/zip_builder.h"

#include <zlib.h>

namespace hoist::test {

namespace {

void put(std::string &out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string makeZip(const std::vector<ZipFixtureEntry> &entries) {
    std::string archive, directory;
    for (const auto &entry : entries) {
        auto crc = crc32(0, reinterpret_cast<const Bytef *>(entry.content.data()),
                         static_cast<uInt>(entry.content.size()));
        uint32_t mode = entry.symbolicLink ? 0120777 : 0100644;
        size_t offset = archive.size();
        put(archive, 0x04034b50, 4);
        put(archive, 10, 2);  // version needed
        put(archive, 0, 2);   // flags
        put(archive, 0, 2);   // stored
        put(archive, 0, 4);   // time and date
        put(archive, crc, 4);
        put(archive, entry.content.size(), 4);
        put(archive, entry.content.size(), 4);
        put(archive, entry.name.size(), 2);
        put(archive, 0, 2);
        archive += entry.name + entry.content;

        put(directory, 0x02014b50, 4);
        put(directory, 0x031e, 2);  // made by: Unix, 3.0
        put(directory, 10, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 4);
        put(directory, crc, 4);
        put(directory, entry.content.size(), 4);
        put(directory, entry.content.size(), 4);
        put(directory, entry.name.size(), 2);
        put(directory, 0, 2);  // extra
        put(directory, 0, 2);  // comment
        put(directory, 0, 2);  // disk
        put(directory, 0, 2);  // internal attributes
        put(directory, static_cast<uint64_t>(mode) << 16, 4);
        put(directory, offset, 4);
        directory += entry.name;
    }
    size_t directoryOffset = archive.size();
    archive += directory;
    put(archive, 0x06054b50, 4);
    put(archive, 0, 2);
    put(archive, 0, 2);
    put(archive, entries.size(), 2);
    put(archive, entries.size(), 2);
    put(archive, directory.size(), 4);
    put(archive, directoryOffset, 4);
    put(archive, 0, 2);
    return archive;
}

}  // namespace hoist::test
