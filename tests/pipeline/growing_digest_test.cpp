// The digests that follow a download: the gap-free prefix the engine's trailer records is
// hashed as it grows, and the result equals a hash of the finished file in every case.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "installer/pipeline/file_digest.h"
#include "installer/pipeline/growing_digest.h"
#include "installer/pipeline/verified_archive.h"
#include "tests/support/temp_dir.h"

namespace {

struct Range {
    int64_t next;  // next offset still to fetch
    int64_t last;  // last byte
};

// An incomplete download as the engine lays it out: the content (unfetched bytes zero) and
// the trailer of the ranges.
void writeIncomplete(const std::string &path, const std::string &content,
                     const std::vector<Range> &ranges) {
    std::string bytes = content;
    int32_t count = static_cast<int32_t>(ranges.size());
    bytes.append(reinterpret_cast<const char *>(&count), sizeof count);
    for (const Range &range : ranges) {
        bytes.append(reinterpret_cast<const char *>(&range.next), sizeof range.next);
        bytes.append(reinterpret_cast<const char *>(&range.last), sizeof range.last);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string content(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
    return bytes;
}

bool waitFor(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

hoist::FileDigests digestsOf(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    hoist::FileDigests digests = hoist::descriptor_digests(fd).value();
    ::close(fd);
    return digests;
}

TEST(GrowingDigest, TheTrailersGapFreePrefix) {
    hoist::test::TempDir dir;
    const std::string path = dir.file("a.zip");
    const std::string bytes = content(1000, 'a');
    struct Case {
        const char *name;
        std::vector<Range> ranges;
        std::optional<uint64_t> prefix;
    } cases[] = {
        {"one range under way", {{300, 999}}, 300},
        {"the first of two complete", {{500, 499}, {700, 999}}, 700},
        {"the second ahead of the first", {{100, 499}, {900, 999}}, 100},
        {"a record past the content", {{100, 5000}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeIncomplete(path, bytes, c.ranges);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(hoist::trailer_contiguous_prefix(fd), c.prefix);
        ::close(fd);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;  // complete: no trailer
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(hoist::trailer_contiguous_prefix(fd), std::nullopt);
    ::close(fd);
}

// A resumed file's prefix is hashed while the rest arrives, the engine starting the file over
// makes the digests start over, and the finished digests are always those of the whole file.
TEST(GrowingDigest, FollowsTheDownloadAndEndsWithTheWholeFilesDigests) {
    hoist::test::TempDir dir;
    const std::string path = dir.file("a.zip");
    const std::string first = content(1 << 20, 'x');
    const std::string second = content(1 << 20, 'y');  // another file of the same size

    std::string partial = first;
    std::memset(partial.data() + 600000, 0, partial.size() - 600000);
    writeIncomplete(path, partial, {{600000, (1 << 20) - 1}});
    hoist::GrowingDigest growing(path);
    ASSERT_TRUE(waitFor([&] { return growing.hashedWhileFollowing() == 600000; }));

    // Started over with other bytes: a shorter prefix of the new content.
    std::string restarted = second;
    std::memset(restarted.data() + 1000, 0, restarted.size() - 1000);
    writeIncomplete(path, restarted, {{1000, (1 << 20) - 1}});
    ASSERT_TRUE(waitFor([&] { return growing.hashedWhileFollowing() == 1000; }));

    std::ofstream(path, std::ios::binary | std::ios::trunc) << second;  // complete
    std::shared_ptr<hoist::VerifiedArchive> archive = growing.finish();
    ASSERT_TRUE(archive);
    const hoist::FileDigests whole = digestsOf(path);
    EXPECT_EQ(archive->digests().md5, whole.md5);
    EXPECT_EQ(archive->digests().sha256, whole.sha256);
    EXPECT_EQ(archive->digests().size, second.size());
}

}  // namespace
