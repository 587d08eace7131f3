#include "installer/pipeline/growing_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "installer/pipeline/verified_archive.h"

namespace hoist {

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};
constexpr size_t kChunk = 256 * 1024;
constexpr int32_t kMaxRanges = 64;  // far more than the engine is ever asked for
constexpr int64_t kCountSize = 4;
constexpr int64_t kRecordSize = 16;

bool readAt(int fd, void *out, size_t size, int64_t offset) {
    return ::pread(fd, out, size, offset) == static_cast<ssize_t>(size);
}

// Whether `path` still names the file open at `fd`.
bool sameFile(int fd, const std::string &path) {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_ino == named.st_ino && open.st_dev == named.st_dev;
}

}  // namespace

struct GrowingDigest::State {
    int fd = -1;
    uint64_t hashed = 0;
    std::unique_ptr<DigestPair> digests;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kChunk);

    void restart() {
        digests = std::make_unique<DigestPair>();
        hashed = 0;
    }
    // Hashes [hashed, end); false on a read error.
    bool hashUpTo(uint64_t end) {
        while (hashed < end) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, end - hashed));
            ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(hashed));
            if (n <= 0)
                return false;  // a read error, or the file ends before `end`
            digests->add(buffer.data(), static_cast<size_t>(n));
            hashed += static_cast<uint64_t>(n);
        }
        return true;
    }
};

std::optional<uint64_t> trailer_contiguous_prefix(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    const int64_t size = info.st_size;
    for (int32_t ranges = 1; ranges <= kMaxRanges; ++ranges) {
        const int64_t length = size - kCountSize - kRecordSize * ranges;
        int32_t count = 0;
        if (length < 0)
            break;
        if (!readAt(fd, &count, sizeof count, length) || count != ranges)
            continue;
        uint64_t prefix = 0;
        for (int32_t i = 0; i < ranges; ++i) {
            int64_t record[2] = {0, 0};  // next offset still to fetch, last byte
            if (!readAt(fd, record, sizeof record, length + kCountSize + kRecordSize * i))
                return std::nullopt;
            if (record[0] < 0 || record[0] > record[1] + 1 || record[1] >= length ||
                static_cast<uint64_t>(record[0]) < prefix)
                return std::nullopt;
            prefix = static_cast<uint64_t>(record[0]);
            if (record[0] <= record[1])
                break;  // this range is not complete: the gap-free prefix ends here
        }
        return prefix;
    }
    return std::nullopt;
}

GrowingDigest::GrowingDigest(std::string path)
    : path_(std::move(path)), state_(std::make_unique<State>()) {
    state_->restart();
    thread_ = std::thread([this] { follow(); });
}

GrowingDigest::~GrowingDigest() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (state_ && state_->fd >= 0)
        ::close(state_->fd);
}

void GrowingDigest::follow() {
    State &state = *state_;
    while (!stop_.load()) {
        if (state.fd >= 0 && !sameFile(state.fd, path_)) {
            ::close(state.fd);  // the engine put a new file in its place
            state.fd = -1;
            state.restart();
        }
        if (state.fd < 0)
            state.fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (state.fd >= 0) {
            std::optional<uint64_t> prefix = trailer_contiguous_prefix(state.fd);
            if (prefix && *prefix < state.hashed)
                state.restart();  // the engine started the file over
            if (prefix && !state.hashUpTo(*prefix))
                state.restart();
            followed_.store(state.hashed);
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::shared_ptr<VerifiedArchive> GrowingDigest::finish() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    State &state = *state_;
    // The complete file is the same file cut to its length; another file in its place (or
    // none followed yet) is hashed from its start.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat now {
    }, followed{};
    if (::fstat(fd, &now) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (state.fd < 0 || ::fstat(state.fd, &followed) != 0 || now.st_ino != followed.st_ino ||
        now.st_dev != followed.st_dev || static_cast<uint64_t>(now.st_size) < state.hashed) {
        state.restart();
    }
    if (state.fd >= 0)
        ::close(state.fd);
    state.fd = fd;
    if (!state.hashUpTo(static_cast<uint64_t>(now.st_size)))
        return nullptr;  // state.fd (now fd) is closed with the state
    std::optional<FileDigests> digests = state.digests->finish();
    if (!digests)
        return nullptr;
    state.fd = -1;  // the archive owns it now
    return std::make_shared<VerifiedArchive>(fd, std::move(*digests));
}

}  // namespace hoist
