/*
 * Measures how many bytes a ZIP entry yields, checking a caller's limit on the way. The local
 * header is read and verified first, since its two length fields are needed to find where the
 * entry's data begins. A stored entry is then judged by its size fields alone, while a deflated
 * one is run through zlib with its output overwritten round after round. Each refusal goes through
 * one helper that fills the optional error text and returns nullopt.
 */
#include "platform/core/zip_unpacked_size.h"

#include <zlib.h>

#include <algorithm>

namespace platform {

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kLocalSize = 30;  // fixed part of a local header
constexpr uint16_t kEncryptedFlag = 0x0001;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr size_t kChunk = 64 * 1024;

// Reads `width` bytes as a little-endian number; the caller must ensure that `at + width` stays
// within `bytes`. The bytes 50 4b 03 04 give 0x04034b50. The cast through unsigned char keeps a
// byte of 0x80 or more from being sign-extended over the higher bits.
uint64_t little(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

std::optional<uint64_t> fail(std::string *error, const std::string &why) {
    if (error)
        *error = why;
    return std::nullopt;
}

std::string beyond(uint64_t limit) {
    return "unpacks to more than " + std::to_string(limit) + " bytes";
}

// Inflates from `offset` to the end of the stream, counting what comes out.
std::optional<uint64_t> inflatedSize(const ZipSource &source, uint64_t offset, uint64_t limit,
                                     std::string *error) {
    z_stream stream{};
    // Negative window bits select raw deflate: a ZIP entry has no zlib header or checksum around
    // its data.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return fail(error, "cannot start inflating");
    std::string in, out(kChunk, '\0');
    uint64_t produced = 0;
    int status = Z_OK;
    // Stops in the round that passes the limit, so at most one chunk too many is inflated: with a
    // limit of 100, a huge stream ends after 65536 bytes.
    while (status == Z_OK && produced <= limit) {
        if (stream.avail_in == 0) {
            // `offset` must not exceed the source's size, or this subtraction wraps;
            // zipUnpackedSize checks that before calling.
            const size_t length =
                static_cast<size_t>(std::min<uint64_t>(kChunk, source.size() - offset));
            // Leaving here keeps status at Z_OK, which is reported below as damaged data because
            // the stream never reached its end.
            if (length == 0 || !source.read(offset, length, &in))
                break;
            offset += length;
            stream.next_in = reinterpret_cast<Bytef *>(in.data());
            stream.avail_in = static_cast<uInt>(in.size());
        }
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        produced += out.size() - stream.avail_out;
    }
    inflateEnd(&stream);
    if (produced > limit)
        return fail(error, beyond(limit));
    if (status != Z_STREAM_END)
        return fail(error, "damaged deflated data");
    return produced;
}

}  // namespace

std::optional<uint64_t> zipUnpackedSize(const ZipSource &source, const ZipEntry &entry,
                                        uint64_t limit, std::string *error) {
    std::string header;
    if (!source.read(entry.localHeaderOffset, kLocalSize, &header) ||
        little(header, 0, 4) != kLocalSignature)
        return fail(error, "damaged local header");
    if ((little(header, 6, 2) & kEncryptedFlag) != 0)
        return fail(error, "is encrypted");
    // The name and extra field lengths must come from the local header, as the central directory's
    // may differ. With the header at 0, a 5-byte name and no extra field, the data starts at 35.
    const uint64_t data =
        entry.localHeaderOffset + kLocalSize + little(header, 26, 2) + little(header, 28, 2);
    if (data > source.size())
        return fail(error, "data lies outside the file");
    if (entry.method == kStored) {
        // The largest claim wins, so a small size in one header cannot hide a larger one in the
        // other.
        const uint64_t size = std::max({entry.compressedSize, entry.uncompressedSize,
                                        little(header, 18, 4), little(header, 22, 4)});
        return size > limit ? fail(error, beyond(limit)) : std::optional<uint64_t>(size);
    }
    if (entry.method == kDeflated)
        return inflatedSize(source, data, limit, error);
    return fail(error, "uses compression method " + std::to_string(entry.method));
}

}  // namespace platform
