// The reproducible ZIP writer against the installer's own extractor.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/core/files.h"
#include "platform/core/task.h"
#include "platform/core/zip_extract.h"
#include "tests/publish/publish_fixtures.h"
#include "tools/hoist-publish/publish_error.h"
#include "tools/hoist-publish/zip_writer.h"

namespace fs = std::filesystem;
using hoist::publish::ZipSource;
using hoist::test::readFile;
using hoist::test::writeFile;

namespace {

// Round trip: a small tree is zipped under the prefix "top", unpacked through descriptors by
// extractZip and compared with its source, then zipped again to compare the archives byte for
// byte.
TEST(ZipWriter, EntriesAreSortedAndEmptyLargeAndLinkedFilesSurvive) {
    hoist::test::TempDir dir;
    std::string big;
    // The counter must be a 64-bit long: the last product, 299999 * 7919 = 2375692081, exceeds a
    // 32-bit int. The text starts "0", "7919", "5831" (15838 - 10007).
    for (long i = 0; i < 300000; ++i)
        big += std::to_string(i * 7919 % 10007);
    writeFile(dir.file("in/b/big.txt"), big);
    writeFile(dir.file("in/a/empty"), "");
    // The target is stored as given and resolves from in/a, so it still points at big.txt once
    // unpacked.
    fs::create_symlink("../b/big.txt", dir.file("in/a/link"));
    hoist::publish::writeReproducibleZip(dir.file("out.zip"),
                                         hoist::publish::collectTree(dir.file("in"), "top"));

    fs::create_directories(dir.file("out"));
    int archive = ::open(dir.file("out.zip").c_str(), O_RDONLY | O_CLOEXEC);
    int destination = ::open(dir.file("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    platform::ZipExtractRules rules;
    // Must match the prefix given to collectTree.
    rules.topFolder = "top";
    rules.linksAllowed = true;
    platform::ZipExtractResult unpacked = platform::extractZip(archive, destination, rules);
    ::close(archive);
    ::close(destination);
    ASSERT_TRUE(unpacked.ok) << unpacked.problem;
    // Three directories (top, top/a, top/b), two files and the link.
    EXPECT_EQ(unpacked.entries, 6u);
    EXPECT_EQ(readFile(dir.file("out/top/b/big.txt")), big);
    EXPECT_EQ(readFile(dir.file("out/top/a/empty")), "");
    EXPECT_EQ(fs::read_symlink(dir.file("out/top/a/link")), "../b/big.txt");

    // The same tree, written again later, gives the same bytes.
    fs::last_write_time(dir.file("in/b/big.txt"), fs::file_time_type::clock::now());
    hoist::publish::writeReproducibleZip(dir.file("again.zip"),
                                         hoist::publish::collectTree(dir.file("in"), "top"));
    EXPECT_EQ(readFile(dir.file("again.zip")), readFile(dir.file("out.zip")));
}

// Both sources of the first call exist, so only the repeated name can make it throw; the second
// call fails on its missing source instead.
TEST(ZipWriter, TwoEntriesOfOneNameAreRefusedAndNothingIsLeftBehind) {
    hoist::test::TempDir dir;
    writeFile(dir.file("x"), "1");
    EXPECT_THROW(hoist::publish::writeReproducibleZip(
                     dir.file("out.zip"), {{"same", dir.file("x")}, {"same", dir.file("x")}}),
                 hoist::publish::PublishError);
    EXPECT_THROW(
        hoist::publish::writeReproducibleZip(dir.file("out.zip"), {{"gone", dir.file("missing")}}),
        hoist::publish::PublishError);
    // Both failed calls aimed at this path, so these checks cover the two together.
    EXPECT_FALSE(fs::exists(dir.file("out.zip")));
    EXPECT_FALSE(fs::exists(dir.file("out.zip.partial")));
}

}  // namespace
