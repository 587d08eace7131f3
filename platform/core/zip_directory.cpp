#include "platform/core/zip_directory.h"

#include <algorithm>

namespace platform {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kMaxComment = 0xffff;
constexpr unsigned kUnixHost = 3;
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kSymbolicLinkType = 0120000;

uint64_t little(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// Offset of the end-of-central-directory record: the last signature that leaves room for it.
std::optional<size_t> findEnd(std::string_view bytes) {
    if (bytes.size() < kEndSize)
        return std::nullopt;
    size_t lowest =
        bytes.size() > kEndSize + kMaxComment ? bytes.size() - kEndSize - kMaxComment : 0;
    for (size_t at = bytes.size() - kEndSize + 1; at-- > lowest;) {
        if (little(bytes, at, 4) == kEndSignature)
            return at;
    }
    return std::nullopt;
}

struct Directory {
    uint64_t entries = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

bool readZip64(std::string_view bytes, size_t end, Directory &directory) {
    if (end < kZip64LocatorSize)
        return false;
    size_t locator = end - kZip64LocatorSize;
    if (little(bytes, locator, 4) != kZip64LocatorSignature)
        return false;
    uint64_t record = little(bytes, locator + 8, 8);
    if (record > bytes.size() || bytes.size() - record < kZip64EndSize)
        return false;
    if (little(bytes, record, 4) != kZip64EndSignature)
        return false;
    directory.entries = little(bytes, record + 32, 8);
    directory.size = little(bytes, record + 40, 8);
    directory.offset = little(bytes, record + 48, 8);
    return true;
}

std::optional<Directory> locateDirectory(std::string_view bytes, std::string *error) {
    auto end = findEnd(bytes);
    if (!end) {
        if (error)
            *error = "not a ZIP archive (no end of central directory)";
        return std::nullopt;
    }
    Directory directory{little(bytes, *end + 10, 2), little(bytes, *end + 16, 4),
                        little(bytes, *end + 12, 4)};
    bool wide = directory.entries == 0xffff || directory.offset == 0xffffffff ||
                directory.size == 0xffffffff;
    if (wide && !readZip64(bytes, *end, directory)) {
        if (error)
            *error = "damaged ZIP64 end of central directory";
        return std::nullopt;
    }
    // Bytes in front of the archive (a self-extractor stub) shift every offset; the directory
    // then ends right before its end record, as unzip assumes too.
    if (!wide && directory.size <= *end && directory.offset + directory.size != *end) {
        directory.offset = *end - directory.size;
    }
    if (directory.offset > bytes.size() || directory.size > bytes.size() - directory.offset) {
        if (error)
            *error = "central directory lies outside the file";
        return std::nullopt;
    }
    return directory;
}

}  // namespace

std::optional<std::vector<ZipEntry>> readZipDirectory(std::string_view bytes, std::string *error) {
    auto directory = locateDirectory(bytes, error);
    if (!directory)
        return std::nullopt;
    std::vector<ZipEntry> entries;
    size_t at = directory->offset;
    size_t limit = directory->offset + directory->size;
    for (uint64_t i = 0; i < directory->entries; ++i) {
        if (limit - at < kCentralSize || little(bytes, at, 4) != kCentralSignature) {
            if (error)
                *error = "damaged central directory entry";
            return std::nullopt;
        }
        size_t nameLength = little(bytes, at + 28, 2);
        size_t extra = little(bytes, at + 30, 2) + little(bytes, at + 32, 2);
        if (limit - at - kCentralSize < nameLength + extra) {
            if (error)
                *error = "damaged central directory entry";
            return std::nullopt;
        }
        auto host = static_cast<unsigned>(little(bytes, at + 5, 1));
        auto mode = static_cast<uint32_t>(little(bytes, at + 38, 4) >> 16);
        entries.push_back({std::string(bytes.substr(at + kCentralSize, nameLength)),
                           host == kUnixHost && (mode & kFileTypeMask) == kSymbolicLinkType});
        at += kCentralSize + nameLength + extra;
    }
    return entries;
}

}  // namespace platform
