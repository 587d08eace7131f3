// The reproducible ZIP writer against the installer's own ZIP reader and the system's unzip.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/files.h"
#include "platform/core/task.h"
#include "platform/core/zip_directory.h"
#include "tests/publish/publish_fixtures.h"
#include "tools/hoist-publish/publish_error.h"
#include "tools/hoist-publish/zip_writer.h"

namespace fs = std::filesystem;
using hoist::publish::ZipSource;
using hoist::test::readFile;
using hoist::test::writeFile;

namespace {

// A small tree with an empty file, a large one and a symbolic link is packed under the name "top",
// then checked twice: its directory through readZipDirectory, and its contents by unpacking with
// unzip. The second test feeds the writer entries it must refuse and looks for leftovers.
TEST(ZipWriter, EntriesAreSortedAndEmptyLargeAndLinkedFilesSurvive) {
    hoist::test::TempDir dir;
    std::string big;
    // Gives over a megabyte of digits that is the same on every run: 0, then 7919, then 15838 %
    // 10007 = 5831. The last product is about 2.4 thousand million, more than a 32-bit int can
    // hold.
    for (long i = 0; i < 300000; ++i)
        big += std::to_string(i * 7919 % 10007);
    writeFile(dir.file("in/b/big.txt"), big);
    writeFile(dir.file("in/a/empty"), "");
    // The target is relative to in/a, so it leads to in/b/big.txt, and it must come back as this
    // very text.
    fs::create_symlink("../b/big.txt", dir.file("in/a/link"));
    hoist::publish::writeReproducibleZip(dir.file("out.zip"),
                                         hoist::publish::collectTree(dir.file("in"), "top"));

    auto entries = platform::readZipDirectory(readFile(dir.file("out.zip")));
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto &entry : *entries)
        names.push_back(entry.name + (entry.symbolicLink ? " (link)" : ""));
    // Directories have entries of their own, ending in a slash and standing before what they hold.
    EXPECT_EQ(names, (std::vector<std::string>{"top/", "top/a/", "top/a/empty", "top/a/link (link)",
                                               "top/b/", "top/b/big.txt"}));

    platform::TaskResult unzip =
        platform::runTask("/usr/bin/unzip", {"-q", dir.file("out.zip"), "-d", dir.file("out")});
    ASSERT_TRUE(unzip.succeeded()) << unzip.output;
    EXPECT_EQ(readFile(dir.file("out/top/b/big.txt")), big);
    EXPECT_EQ(readFile(dir.file("out/top/a/empty")), "");
    // read_symlink returns the stored target without following it, so a copy of the file in the
    // link's place would fail.
    EXPECT_EQ(fs::read_symlink(dir.file("out/top/a/link")), "../b/big.txt");
}

TEST(ZipWriter, TwoEntriesOfOneNameAreRefusedAndNothingIsLeftBehind) {
    hoist::test::TempDir dir;
    writeFile(dir.file("x"), "1");
    EXPECT_THROW(hoist::publish::writeReproducibleZip(
                     dir.file("out.zip"), {{"same", dir.file("x")}, {"same", dir.file("x")}}),
                 hoist::publish::PublishError);
    EXPECT_THROW(
        hoist::publish::writeReproducibleZip(dir.file("out.zip"), {{"gone", dir.file("missing")}}),
        hoist::publish::PublishError);
    // Checked after both refusals, so neither the archive nor its partial file may remain from
    // either.
    EXPECT_FALSE(fs::exists(dir.file("out.zip")));
    EXPECT_FALSE(fs::exists(dir.file("out.zip.partial")));
}

}  // namespace
