#pragma once
// MD5 of a file, read in fixed-size chunks so memory does not grow with the file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace hoist {

// 32 lower-case hexadecimal digits, or nullopt when the file cannot be opened or read
// (a folder cannot be read). chunk 0 means 8192 bytes.
std::optional<std::string> file_md5_hex(const std::string &path, size_t chunk = 8192);

// What the installation needs to know of an archive, read in one pass: its MD5 (the side
// file's digest) and SHA-256 (the signed statement's), lower-case hex, and its size.
struct FileDigests {
    std::string md5;
    std::string sha256;
    uint64_t size = 0;
};

// MD5, SHA-256 and size fed with the same bytes, for a file read once (here) or followed as
// it grows (growing_digest.h).
class DigestPair {
  public:
    DigestPair();
    ~DigestPair();
    DigestPair(const DigestPair &) = delete;
    DigestPair &operator=(const DigestPair &) = delete;

    void add(const void *bytes, size_t size);
    uint64_t size() const { return size_; }
    // The digests of everything added; nullopt when the library could not compute them.
    std::optional<FileDigests> finish();

  private:
    struct Contexts;
    std::unique_ptr<Contexts> contexts_;
    uint64_t size_ = 0;
};

// The digests of the file open at `fd`, read from its start to its end; when `copyTo` is a
// descriptor, every byte read is written there too (one pass copies and hashes). nullopt with
// *why on a read or write error.
std::optional<FileDigests> descriptor_digests(int fd, int copyTo = -1, std::string *why = nullptr);

}  // namespace hoist
