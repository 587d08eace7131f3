#include "tests/support/zip_bomb.h"

#include <zlib.h>

namespace hoist::test {

namespace {

void putLittle(std::string &out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Raw deflate of one MiB of zeros ending in a full flush: the block needs nothing before it,
// so copies of it one after another form one stream.
std::string flushedZeroMebibyte(std::string *finish) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0'), out(64 * 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(zeros.data());
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FULL_FLUSH);
    std::string block = out.substr(0, out.size() - stream.avail_out);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);  // the empty last block
    *finish = out.substr(0, out.size() - stream.avail_out);
    deflateEnd(&stream);
    return block;
}

}  // namespace

std::string zipBomb(const std::string &name, uint64_t unpackedBytes, uint64_t declaredBytes) {
    std::string finish;
    const std::string block = flushedZeroMebibyte(&finish);
    const uint64_t mebibytes = unpackedBytes >> 20;
    std::string data;
    data.reserve(block.size() * mebibytes + finish.size());
    for (uint64_t i = 0; i < mebibytes; ++i)
        data += block;
    data += finish;
    const std::string zeros(1 << 20, '\0');
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef *>(zeros.data()), 1 << 20);
    uLong crc = 0;
    for (uint64_t i = 0; i < mebibytes; ++i)
        crc = crc32_combine(crc, blockCrc, 1 << 20);
    if (declaredBytes != unpackedBytes)
        crc = 0;  // a lie about the size goes with a wrong checksum

    auto header = [&](std::string &out, uint32_t signature, bool central) {
        putLittle(out, signature, 4);
        if (central)
            putLittle(out, 0x031e, 2);  // made by: Unix, 3.0
        putLittle(out, 20, 2);          // version needed
        putLittle(out, 0, 2);           // flags
        putLittle(out, 8, 2);           // deflated
        putLittle(out, 0, 4);           // time and date
        putLittle(out, crc, 4);
        putLittle(out, data.size(), 4);
        putLittle(out, declaredBytes, 4);
        putLittle(out, name.size(), 2);
        putLittle(out, 0, 2);  // extra
    };
    std::string archive;
    header(archive, 0x04034b50, false);
    archive += name + data;
    std::string directory;
    header(directory, 0x02014b50, true);
    putLittle(directory, 0, 2);                        // comment
    putLittle(directory, 0, 2);                        // disk
    putLittle(directory, 0, 2);                        // internal attributes
    putLittle(directory, uint64_t{0100644} << 16, 4);  // a plain file
    putLittle(directory, 0, 4);                        // local header offset
    directory += name;
    const size_t directoryOffset = archive.size();
    archive += directory;
    putLittle(archive, 0x06054b50, 4);
    putLittle(archive, 0, 4);  // disks
    putLittle(archive, 1, 2);
    putLittle(archive, 1, 2);
    putLittle(archive, directory.size(), 4);
    putLittle(archive, directoryOffset, 4);
    putLittle(archive, 0, 2);
    return archive;
}

}  // namespace hoist::test
