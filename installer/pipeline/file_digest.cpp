#include "installer/pipeline/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace hoist {

namespace {

constexpr size_t kDefaultChunk = 8192;

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The high half of a byte comes first, so 0xaf becomes "af" and MD5's 16 bytes become 32 digits.
std::string hex(const unsigned char *bytes, unsigned int count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (unsigned int i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

// Feeds the whole file to the digest; false on a read error.
bool digestFile(int fd, EVP_MD_CTX *context, size_t chunk) {
    std::vector<unsigned char> buffer(chunk);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal that interrupts the read is not an error; the same read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(n)) != 1) {
            return false;
        }
    }
}

bool writeAll(int fd, const unsigned char *bytes, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> finalHex(EVP_MD_CTX *context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return std::nullopt;
    return hex(digest, length);
}

constexpr size_t kDescriptorChunk = 256 * 1024;

}  // namespace

struct DigestPair::Contexts {
    DigestContext md5{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    DigestContext sha256{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    bool ok = md5 && sha256 && EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) == 1 &&
              EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) == 1;
};

DigestPair::DigestPair() : contexts_(std::make_unique<Contexts>()) {}
DigestPair::~DigestPair() = default;

void DigestPair::add(const void *bytes, size_t size) {
    contexts_->ok = contexts_->ok && EVP_DigestUpdate(contexts_->md5.get(), bytes, size) == 1 &&
                    EVP_DigestUpdate(contexts_->sha256.get(), bytes, size) == 1;
    size_ += size;
}

std::optional<FileDigests> DigestPair::finish() {
    if (!contexts_->ok)
        return std::nullopt;
    std::optional<std::string> md5 = finalHex(contexts_->md5.get());
    std::optional<std::string> sha256 = finalHex(contexts_->sha256.get());
    if (!md5 || !sha256)
        return std::nullopt;
    return FileDigests{*md5, *sha256, size_};
}

std::optional<FileDigests> descriptor_digests(int fd, int copyTo, std::string *why) {
    auto failed = [why](const std::string &what) -> std::optional<FileDigests> {
        if (why)
            *why = what + ": " + std::strerror(errno);
        return std::nullopt;
    };
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return failed("cannot read the archive");
    std::vector<unsigned char> buffer(kDescriptorChunk);
    DigestPair digests;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed("cannot read the archive");
        if (n == 0)
            break;
        const size_t size = static_cast<size_t>(n);
        digests.add(buffer.data(), size);
        if (copyTo >= 0 && !writeAll(copyTo, buffer.data(), size))
            return failed("cannot copy the archive");
    }
    std::optional<FileDigests> result = digests.finish();
    if (!result)
        return failed("cannot finish the digests");
    return result;
}

std::optional<std::string> file_md5_hex(const std::string &path, size_t chunk) {
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        return std::nullopt;
    }
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        return std::nullopt;
    }
    // A chunk of 0 is replaced because an empty buffer makes read return 0, which digestFile takes
    // for the end of the file.
    if (!digestFile(file.fd, context.get(), chunk == 0 ? kDefaultChunk : chunk)) {
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    return hex(digest, length);
}

}  // namespace hoist
