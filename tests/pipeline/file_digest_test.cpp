// MD5 of files: known digests, chunk boundaries, unreadable paths.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "installer/pipeline/file_digest.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(FileMd5Hex, KnownDigests) {
    hoist::test::TempDir dir;
    // An empty file has a digest of its own; it is not treated as unreadable.
    EXPECT_EQ(hoist::file_md5_hex(dir.write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hoist::file_md5_hex(dir.write("fox", "The quick brown fox jumps over the lazy dog")),
              "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(FileMd5Hex, SameDigestForEveryChunkSize) {
    hoist::test::TempDir dir;
    std::string bytes;
    // 24593 bytes make three full chunks of 8192 and a tail of 17. The pattern repeats every 251
    // bytes, which does not divide 8192, so a chunk lost or read twice would change the digest.
    for (int i = 0; i < 3 * 8192 + 17; ++i) {
        bytes.push_back(static_cast<char>(i * 31 % 251));
    }
    std::string path = dir.write("data", bytes);
    auto reference = hoist::file_md5_hex(path, 8192);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->size(), 32u);
    // Size 0 must still work, 8191 shifts every boundary, and 1 MiB takes the whole file in one
    // short read.
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{8191}, size_t{1} << 20}) {
        EXPECT_EQ(hoist::file_md5_hex(path, chunk), reference) << chunk;
    }
}

TEST(FileMd5Hex, NoneWhenTheFileCannotBeRead) {
    hoist::test::TempDir dir;
    EXPECT_EQ(hoist::file_md5_hex(dir.file("missing")), std::nullopt);
    EXPECT_EQ(hoist::file_md5_hex(dir.path()), std::nullopt);  // a folder cannot be read
}

}  // namespace
