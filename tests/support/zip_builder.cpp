#include "tests/support/zip_builder.h"

#include <zlib.h>

namespace hoist::test {

namespace {

// Writes the low width bytes, lowest first: 0x04034b50 in 4 bytes becomes 50 4b 03 04.
void put(std::string &out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Raw deflate (no zlib header), as ZIP method 8 stores it.
std::string deflateRaw(const std::string &content) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so one Z_FINISH call can complete the stream; the
    // unused tail is cut off below.
    std::string out(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

std::string makeZip(const std::vector<ZipFixtureEntry> &entries, const ZipFixtureOptions &options) {
    std::string archive, directory;
    for (const auto &entry : entries) {
        auto crc = crc32(0, reinterpret_cast<const Bytef *>(entry.content.data()),
                         static_cast<uInt>(entry.content.size()));
        bool folder = !entry.name.empty() && entry.name.back() == '/';
        uint32_t mode = entry.symbolicLink ? 0120777 : folder ? 040755 : 0100644;
        std::string data = entry.deflated ? deflateRaw(entry.content) : entry.content;
        unsigned method = entry.deflated ? 8 : 0;
        std::string extra;
        if (!entry.unicodeName.empty()) {
            put(extra, 0x7075, 2);
            put(extra, 5 + entry.unicodeName.size(), 2);
            put(extra, 1, 1);
            put(extra,
                crc32(0, reinterpret_cast<const Bytef *>(entry.name.data()),
                      static_cast<uInt>(entry.name.size())),
                4);
            extra += entry.unicodeName;
        }
        size_t offset = archive.size();
        put(archive, 0x04034b50, 4);
        put(archive, 10, 2);  // version needed
        put(archive, 0, 2);   // flags
        put(archive, entry.localMethod >= 0 ? static_cast<unsigned>(entry.localMethod) : method, 2);
        put(archive, 0, 4);  // time and date
        put(archive, crc, 4);
        put(archive, data.size(), 4);
        put(archive,
            entry.localUncompressedSize >= 0 ? static_cast<uint64_t>(entry.localUncompressedSize)
                                             : entry.content.size(),
            4);
        put(archive, entry.name.size(), 2);
        put(archive, extra.size(), 2);
        archive += entry.name + extra + data;

        put(directory, 0x02014b50, 4);
        put(directory, entry.madeBy, 2);
        put(directory, 10, 2);
        put(directory, 0, 2);
        put(directory, method, 2);
        put(directory, 0, 4);
        put(directory, crc, 4);
        put(directory, data.size(), 4);
        put(directory, entry.content.size(), 4);
        put(directory, entry.name.size(), 2);
        put(directory, extra.size(), 2);
        put(directory, 0, 2);  // comment
        put(directory, 0, 2);  // disk
        put(directory, 0, 2);  // internal attributes
        put(directory, static_cast<uint64_t>(mode) << 16, 4);
        put(directory, offset, 4);
        directory += entry.name + extra;
    }
    size_t directoryOffset = archive.size();
    archive += directory;
    put(archive, 0x06054b50, 4);
    put(archive, 0, 2);
    put(archive, 0, 2);
    const uint64_t count = options.declaredEntries >= 0
                               ? static_cast<uint64_t>(options.declaredEntries)
                               : entries.size();
    put(archive, count, 2);
    put(archive, count, 2);
    put(archive, directory.size(), 4);
    put(archive, directoryOffset, 4);
    put(archive, 0, 2);
    return archive;
}

}  // namespace hoist::test
