#pragma once
// The central directory of a ZIP archive: the names, kinds and sizes of its entries, read
// without unpacking anything, so an archive can be judged before a tool writes it out. Small
// entries (a symbolic link's target) can be read too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ZipEntry {
    std::string name;                // as stored, "/" separated
    std::string unicodeName;         // of an Info-ZIP Unicode Path extra field, which unzip
                                     // prefers to `name`; empty when there is none
    bool symbolicLink = false;       // a Unix symbolic link entry; its content is the target
    uint16_t method = 0;             // compression method: 0 stored, 8 deflated
    uint64_t compressedSize = 0;     // bytes of the entry's data in the archive
    uint64_t uncompressedSize = 0;   // bytes once unpacked, as the directory declares them
    uint64_t localHeaderOffset = 0;  // of the entry's local header in the archive, any stub
                                     // in front of the archive already counted
};

// Whether unzip writes the entry named `name` below the folder it unpacks into: a relative
// "/"-separated name without backslashes or NULs whose components are neither empty, "." nor
// ".." (a folder's trailing "/" aside).
bool zipNameStaysInside(std::string_view name);

// Random reads from an archive.
class ZipSource {
  public:
    virtual ~ZipSource() = default;
    virtual uint64_t size() const = 0;
    // Exactly `length` bytes from `offset` into *out; false when they cannot all be read.
    virtual bool read(uint64_t offset, size_t length, std::string *out) const = 0;
};

// An archive held in memory (the caller keeps the bytes alive).
class ZipMemorySource : public ZipSource {
  public:
    explicit ZipMemorySource(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, size_t length, std::string *out) const override;

  private:
    std::string_view bytes_;
};

// An archive read from an open file descriptor with pread (not owned, not moved).
class ZipFileSource : public ZipSource {
  public:
    explicit ZipFileSource(int fd);
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, size_t length, std::string *out) const override;

  private:
    int fd_;
    uint64_t size_ = 0;
};

// The entries of the archive (ZIP and ZIP64). nullopt with a reason in *error when it holds no
// readable central directory.
std::optional<std::vector<ZipEntry>> readZipDirectory(const ZipSource &source,
                                                      std::string *error = nullptr);
std::optional<std::vector<ZipEntry>> readZipDirectory(std::string_view bytes,
                                                      std::string *error = nullptr);

// The unpacked content of an entry of at most `maxSize` bytes (stored or deflated). nullopt
// with a reason when it is larger, damaged or compressed otherwise.
std::optional<std::string> readZipEntryContent(const ZipSource &source, const ZipEntry &entry,
                                               size_t maxSize, std::string *error = nullptr);

}  // namespace platform
