/*
 * Reads a ZIP archive's central directory and, on request, the content of one small entry, through
 * a ZipSource that may be memory or a file. readZipDirectory finds the end record near the end of
 * the source, derives the directory's place from it, loads the directory whole and parses its
 * records in sequence. The resulting ZipEntry values carry corrected offsets, and
 * readZipEntryContent uses them to reach the data, so it needs the same source. Lengths and
 * offsets from the archive are checked against the bytes available before use, and failures come
 * back as nullopt with a reason.
 */
#include "platform/core/zip_directory.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// The comment length is a 16-bit field, so the end record starts within the last 22 + 65535 =
// 65557 bytes, and findEnd reads no more than that.
constexpr size_t kMaxComment = 0xffff;
constexpr uint64_t kMaxDirectory = 64ull << 20;  // bytes; far above any real product's
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kUnicodePathId = 0x7075;
constexpr size_t kUnicodePathHeader = 5;  // version byte and the CRC of the plain name
constexpr uint32_t kWide32 = 0xffffffff;
constexpr unsigned kUnixHost = 3;
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kSymbolicLinkType = 0120000;
constexpr uint16_t kEncryptedFlag = 0x0001;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// Does no bounds check: the caller makes sure that at + width lies within bytes and that width is
// at most 8. The bytes 50 4b 05 06 give 0x06054b50. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended over the higher ones.
uint64_t little(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

template <typename T>
std::optional<T> fail(std::string *error, const char *reason) {
    if (error)
        *error = reason;
    return std::nullopt;
}

// Offset of the end-of-central-directory record: the last signature that leaves room for it.
std::optional<uint64_t> findEnd(const ZipSource &source) {
    if (source.size() < kEndSize)
        return std::nullopt;
    uint64_t tailSize = std::min<uint64_t>(source.size(), kEndSize + kMaxComment);
    uint64_t tailStart = source.size() - tailSize;
    std::string tail;
    if (!source.read(tailStart, tailSize, &tail))
        return std::nullopt;
    // The decrement happens in the condition, so the first position tried is tail.size() - 22 and
    // the last is 0. A 22-byte tail starts at 1 and tests position 0 once.
    for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
        if (little(tail, at, 4) == kEndSignature)
            return tailStart + at;
    }
    return std::nullopt;
}

struct Directory {
    uint64_t entries = 0;
    uint64_t offset = 0;  // where the directory really starts
    uint64_t size = 0;
    uint64_t shift = 0;  // bytes of a stub in front of the archive
};

// The locator sits directly in front of the end record and holds the offset of the ZIP64 record.
// Testing end against the locator's size first keeps the subtraction from wrapping. The directory
// is changed only after both signatures match.
bool readZip64(const ZipSource &source, uint64_t end, Directory &directory) {
    std::string locator, record;
    if (end < kZip64LocatorSize ||
        !source.read(end - kZip64LocatorSize, kZip64LocatorSize, &locator))
        return false;
    if (little(locator, 0, 4) != kZip64LocatorSignature)
        return false;
    uint64_t at = little(locator, 8, 8);
    if (at > source.size() || !source.read(at, kZip64EndSize, &record))
        return false;
    if (little(record, 0, 4) != kZip64EndSignature)
        return false;
    directory.entries = little(record, 32, 8);
    directory.size = little(record, 40, 8);
    directory.offset = little(record, 48, 8);
    return true;
}

std::optional<Directory> locateDirectory(const ZipSource &source, std::string *error) {
    auto end = findEnd(source);
    std::string record;
    if (!end || !source.read(*end, kEndSize, &record))
        return fail<Directory>(error, "not a ZIP archive (no end of central directory)");
    // Initialisers follow the member order entries, offset, size, while the record stores size
    // (byte 12) before offset (byte 16).
    Directory directory{little(record, 10, 2), little(record, 16, 4), little(record, 12, 4)};
    // A field filled with ones says that the real value is in the ZIP64 record; one such field is
    // enough to take all three from there.
    bool wide =
        directory.entries == 0xffff || directory.offset == kWide32 || directory.size == kWide32;
    if (wide && !readZip64(source, *end, directory))
        return fail<Directory>(error, "damaged ZIP64 end of central directory");
    // Bytes in front of the archive (a self-extractor stub) shift every offset; the directory
    // then ends right before its end record, as unzip assumes too.
    if (!wide && directory.size <= *end && directory.offset + directory.size != *end) {
        // With a 1000-byte stub, a directory recorded at 500 with size 200 has its end record at
        // 1700. It really starts at 1500, so the shift is 1000, which readEntry later adds to the
        // local header offsets.
        uint64_t real = *end - directory.size;
        directory.shift = real > directory.offset ? real - directory.offset : 0;
        directory.offset = real;
    }
    // Comparing the size with what remains after the offset avoids adding two 64-bit values from
    // the archive, whose sum could wrap.
    if (directory.offset > source.size() || directory.size > source.size() - directory.offset)
        return fail<Directory>(error, "central directory lies outside the file");
    // Checked here because readZipDirectory next loads the whole directory into one string.
    if (directory.size > kMaxDirectory)
        return fail<Directory>(error, "central directory too large");
    return directory;
}

// The ZIP64 extra field replaces each 32-bit field that reads 0xffffffff, in this order.
bool applyZip64Field(std::string_view field, ZipEntry &entry, bool wideSize, bool wideCompressed,
                     bool wideOffset) {
    // Advances only past values that are present. If the uncompressed size and the offset are wide
    // but the compressed size is not, they are at bytes 0 and 8, and 16 bytes suffice.
    size_t next = 0;
    for (auto [wide, value] : {std::pair{wideSize, &entry.uncompressedSize},
                               std::pair{wideCompressed, &entry.compressedSize},
                               std::pair{wideOffset, &entry.localHeaderOffset}}) {
        if (!wide)
            continue;
        if (next + 8 > field.size())
            return false;
        *value = little(field, next, 8);
        next += 8;
    }
    return true;
}

// The extra fields an entry's reading depends on: ZIP64 sizes and offset, the Unicode path.
bool applyExtraFields(std::string_view extra, ZipEntry &entry) {
    // Noted before the loop, because applyZip64Field overwrites the very values these tests look
    // at.
    bool wideSize = entry.uncompressedSize == kWide32;
    bool wideCompressed = entry.compressedSize == kWide32;
    bool wideOffset = entry.localHeaderOffset == kWide32;
    bool zip64Seen = false;
    // Each field is a 2-byte id, a 2-byte length and its data. Fewer than four bytes left over at
    // the end are ignored, but a length running past the end fails the entry.
    for (size_t at = 0; at + 4 <= extra.size();) {
        auto id = static_cast<uint16_t>(little(extra, at, 2));
        size_t length = little(extra, at + 2, 2);
        if (at + 4 + length > extra.size())
            return false;
        std::string_view field = extra.substr(at + 4, length);
        if (id == kZip64ExtraId) {
            if (!applyZip64Field(field, entry, wideSize, wideCompressed, wideOffset))
                return false;
            zip64Seen = true;
        } else if (id == kUnicodePathId && field.size() >= kUnicodePathHeader) {
            entry.unicodeName = std::string(field.substr(kUnicodePathHeader));
        }
        at += 4 + length;
    }
    // A 32-bit field full of ones without a ZIP64 field has no known value, so the entry fails
    // rather than passing 0xffffffff on as a size or offset.
    return zip64Seen || !(wideSize || wideCompressed || wideOffset);
}

// One central-directory record at `at`; its full length in *length.
std::optional<ZipEntry> readEntry(std::string_view records, size_t at, uint64_t shift,
                                  size_t *length) {
    // The subtraction cannot wrap: at starts at 0 and grows by lengths already checked to fit in
    // records.
    if (records.size() - at < kCentralSize || little(records, at, 4) != kCentralSignature)
        return std::nullopt;
    size_t nameLength = little(records, at + 28, 2);
    size_t extraLength = little(records, at + 30, 2);
    size_t commentLength = little(records, at + 32, 2);
    if (records.size() - at - kCentralSize < nameLength + extraLength + commentLength)
        return std::nullopt;
    ZipEntry entry;
    entry.name = std::string(records.substr(at + kCentralSize, nameLength));
    auto host = static_cast<unsigned>(little(records, at + 5, 1));
    // For Unix hosts the upper 16 bits of the external attributes are the file mode. Mode 0120777
    // masked with 0170000 gives 0120000, a symbolic link.
    auto mode = static_cast<uint32_t>(little(records, at + 38, 4) >> 16);
    entry.symbolicLink = host == kUnixHost && (mode & kFileTypeMask) == kSymbolicLinkType;
    entry.method = static_cast<uint16_t>(little(records, at + 10, 2));
    entry.compressedSize = little(records, at + 20, 4);
    entry.uncompressedSize = little(records, at + 24, 4);
    entry.localHeaderOffset = little(records, at + 42, 4);
    if (!applyExtraFields(records.substr(at + kCentralSize + nameLength, extraLength), entry))
        return std::nullopt;
    // Has to follow applyExtraFields: with the shift already added, an offset of 0xffffffff would
    // no longer be recognised as wide.
    entry.localHeaderOffset += shift;
    *length = kCentralSize + nameLength + extraLength + commentLength;
    return entry;
}

std::optional<std::string> inflateRaw(std::string_view compressed, size_t maxSize,
                                      std::string *error) {
    z_stream stream{};
    // Negative window bits select raw deflate data, which is what ZIP stores, without a zlib
    // header or checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return fail<std::string>(error, "cannot start inflating");
    std::string out(maxSize + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&stream, Z_FINISH);
    size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    // Input and output are supplied whole in a single call, so any status but Z_STREAM_END is a
    // failure. A completely filled buffer is reported as too large, anything less as damaged data.
    if (status != Z_STREAM_END)
        return fail<std::string>(
            error, produced > maxSize ? "entry content too large" : "damaged deflated entry");
    out.resize(produced);
    return out;
}

}  // namespace

bool zipNameStaysInside(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    // Only one slash is taken off: "a/b/" passes, while "a//" becomes "a/" and fails on its empty
    // last component.
    if (name.back() == '/')
        name.remove_suffix(1);
    // The <= lets the loop see the empty component after a final slash. For "a/", start reaches 2,
    // equal to the size, and the name is refused.
    for (size_t start = 0; start <= name.size();) {
        size_t slash = std::min(name.find('/', start), name.size());
        std::string_view component = name.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

bool ZipMemorySource::read(uint64_t offset, size_t length, std::string *out) const {
    // Testing the offset first keeps size - offset from wrapping, and offset + length is never
    // formed, so it cannot overflow.
    if (offset > bytes_.size() || length > bytes_.size() - offset)
        return false;
    out->assign(bytes_.substr(offset, length));
    return true;
}

ZipFileSource::ZipFileSource(int fd) : fd_(fd) {
    struct stat st {};
    // For anything but a regular file the size stays 0, so findEnd reports no archive.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        size_ = static_cast<uint64_t>(st.st_size);
}

bool ZipFileSource::read(uint64_t offset, size_t length, std::string *out) const {
    if (offset > size_ || length > size_ - offset)
        return false;
    out->resize(length);
    size_t done = 0;
    while (done < length) {
        // pread may return fewer bytes than asked, so the loop continues from done. A return of 0
        // means the file has become shorter than it was at construction, and the read fails.
        ssize_t n =
            ::pread(fd_, out->data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::vector<ZipEntry>> readZipDirectory(const ZipSource &source, std::string *error) {
    auto directory = locateDirectory(source, error);
    if (!directory)
        return std::nullopt;
    std::string records;
    if (!source.read(directory->offset, directory->size, &records))
        return fail<std::vector<ZipEntry>>(error, "cannot read the central directory");
    std::vector<ZipEntry> entries;
    size_t at = 0;
    // Each pass consumes at least 46 bytes of records, so an exaggerated entry count ends in a
    // failed readEntry instead of a long loop. A count of zero gives an empty vector, not nullopt.
    for (uint64_t i = 0; i < directory->entries; ++i) {
        size_t length = 0;
        auto entry = readEntry(records, at, directory->shift, &length);
        if (!entry)
            return fail<std::vector<ZipEntry>>(error, "damaged central directory entry");
        entries.push_back(std::move(*entry));
        at += length;
    }
    return entries;
}

std::optional<std::vector<ZipEntry>> readZipDirectory(std::string_view bytes, std::string *error) {
    // The temporary source lives until the call returns, and the entries own copies of their
    // names, so the result does not depend on bytes.
    return readZipDirectory(ZipMemorySource(bytes), error);
}

std::optional<std::string> readZipEntryContent(const ZipSource &source, const ZipEntry &entry,
                                               size_t maxSize, std::string *error) {
    // Refuses by the declared size before anything is read from the source.
    if (entry.uncompressedSize > maxSize)
        return fail<std::string>(error, "entry content too large");
    std::string header;
    if (!source.read(entry.localHeaderOffset, kLocalSize, &header) ||
        little(header, 0, 4) != kLocalSignature)
        return fail<std::string>(error, "damaged local header");
    if (little(header, 6, 2) & kEncryptedFlag)
        return fail<std::string>(error, "encrypted entry");
    // The name and extra lengths come from the local header because its extra field may differ in
    // length from the directory's. With the header at 0, a 5-byte name and no extra field, the
    // data starts at 35.
    uint64_t data =
        entry.localHeaderOffset + kLocalSize + little(header, 26, 2) + little(header, 28, 2);
    // Deflate may grow incompressible data a little; more than that is not a small entry.
    if (entry.compressedSize > maxSize + 64)
        return fail<std::string>(error, "entry content too large");
    std::string compressed;
    if (!source.read(data, entry.compressedSize, &compressed))
        return fail<std::string>(error, "entry data lies outside the file");
    // Stored data is the content itself, so the 64 bytes of slack allowed above must not apply to
    // it.
    if (entry.method == kStored && compressed.size() > maxSize)
        return fail<std::string>(error, "entry content too large");
    if (entry.method == kStored)
        return compressed;
    if (entry.method == kDeflated)
        return inflateRaw(compressed, maxSize, error);
    return fail<std::string>(error, "unsupported compression method");
}

}  // namespace platform
