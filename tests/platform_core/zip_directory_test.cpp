// The ZIP central-directory reader: entries, their kinds and sizes, shifted archives, archives
// the real zip tool writes (ZIP64 included), small entries' content, damaged archives.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "platform/core/files.h"
#include "platform/core/task.h"
#include "platform/core/zip_directory.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace hoist {
namespace {

using platform::ZipEntry;

TEST(ZipDirectory, ListsEntriesAndTheirKinds) {
    // The third field marks a symbolic link, whose content is its target.
    std::string zip = test::makeZip({{"CycleScroll.txt", "x"}, {"link", "/etc", true}});
    auto entries = platform::readZipDirectory(zip);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "CycleScroll.txt");
    EXPECT_FALSE((*entries)[0].symbolicLink);
    EXPECT_TRUE((*entries)[1].symbolicLink);

    // A stub in front of the archive moves every offset; the entries are still found.
    auto shifted = platform::readZipDirectory("#!/bin/sh stub\n" + zip);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->size(), 2u);

    std::string error;
    // The last sample removes the 8 bytes just before the 22-byte end record. That record is
    // intact, but the directory it describes is now shorter than stated. The 40-byte sample has
    // lost the end record altogether.
    for (std::string bad : {std::string("not a zip at all"), std::string(), zip.substr(0, 40),
                            zip.substr(0, zip.size() - 30) + zip.substr(zip.size() - 22)}) {
        EXPECT_FALSE(platform::readZipDirectory(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ZipDirectory, SizesAndContentOfStoredAndDeflatedEntries) {
    const std::string text(5000, 'a');
    std::string zip = test::makeZip({{"stored.txt", text},
                                     {"deflated.txt", text, false, true},
                                     {"link", "../../outside", true, true}});
    // The second round puts 16 bytes in front, so every stored offset is 16 too small. Reading
    // content must apply that shift as well, not just the listing.
    for (const std::string &bytes : {zip, "MZ stub in front" + zip}) {
        platform::ZipMemorySource source(bytes);
        auto entries = platform::readZipDirectory(source);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 3u);
        // These references point into the vector, so `entries` must not change while they are in
        // use.
        const ZipEntry &stored = (*entries)[0], &deflated = (*entries)[1], &link = (*entries)[2];
        EXPECT_EQ(stored.method, 0);
        EXPECT_EQ(stored.uncompressedSize, 5000u);
        EXPECT_EQ(deflated.method, 8);
        EXPECT_EQ(deflated.uncompressedSize, 5000u);
        EXPECT_LT(deflated.compressedSize, 100u);
        // The last argument is the largest size accepted: exactly 5000 passes here, and 4999 is
        // refused below.
        EXPECT_EQ(platform::readZipEntryContent(source, stored, 5000), text);
        EXPECT_EQ(platform::readZipEntryContent(source, deflated, 5000), text);
        EXPECT_EQ(platform::readZipEntryContent(source, link, 4096), "../../outside");

        std::string error;
        EXPECT_FALSE(platform::readZipEntryContent(source, deflated, 4999, &error));
        EXPECT_EQ(error, "entry content too large");
        ZipEntry lying = deflated;  // a directory that understates the size
        // The stated 10 bytes are within the limit of 100, so a check of the directory alone would
        // let this through. The refusal has to come from comparing with the data, which really
        // inflates to 5000 bytes.
        lying.uncompressedSize = 10;
        EXPECT_FALSE(platform::readZipEntryContent(source, lying, 100, &error));
        ZipEntry misplaced = stored;
        // One byte further on, the header's signature no longer matches, which is reported apart
        // from size errors.
        misplaced.localHeaderOffset += 1;
        EXPECT_FALSE(platform::readZipEntryContent(source, misplaced, 5000, &error));
        EXPECT_EQ(error, "damaged local header");
    }
}

TEST(ZipDirectory, TheUnicodePathThatUnzipPrefersIsRead) {
    std::string zip = test::makeZip({{"P.app/harmless", "x", false, false, "../Other.app/evil"}});
    auto entries = platform::readZipDirectory(zip);
    ASSERT_TRUE(entries);
    // The two names disagree: the plain one stays in P.app, the Unicode one climbs out. Both must
    // be reported, since a check of `name` alone would accept the entry.
    EXPECT_EQ((*entries)[0].name, "P.app/harmless");
    EXPECT_EQ((*entries)[0].unicodeName, "../Other.app/evil");
}

TEST(ZipDirectory, NamesThatStayInsideTheUnpackFolder) {
    struct Case {
        const char *name;
        bool inside;
    } cases[] = {
        {"P.app/Contents/Info.plist", true},
        {"P.app/", true},
        {"a", true},
        {"...", true},
        {"a..b/c", true},
        {"", false},
        {"/etc/passwd", false},
        {"..", false},
        {"P.app/../Other.app/x", false},
        {"P.app/..", false},
        {"P.app/./x", false},
        {"P.app//x", false},
        {"P.app\\..\\x", false},
        {"/", false},
        {"//", false},
    };
    // Only whole components count, so "..." and "a..b" are ordinary names while "." and ".." are
    // refused. One trailing slash is allowed, as folders have it, but an empty component in the
    // middle is not.
    for (const Case &c : cases)
        EXPECT_EQ(platform::zipNameStaysInside(c.name), c.inside) << c.name;
    // The explicit length keeps the embedded NUL in the string. Built from the bare literal it
    // would be "P.app/a", an acceptable name.
    EXPECT_FALSE(platform::zipNameStaysInside(std::string("P.app/a\0b", 10)));
}

// What Info-ZIP's zip writes: folders, deflated files, links kept as links (-y), and the ZIP64
// records (-fz), read from a file descriptor.
TEST(ZipDirectory, ArchivesOfTheZipTool) {
    test::TempDir dir;
    dir.write("tree/P.app/Contents/Info.plist", std::string(3000, 'i'));
    ASSERT_EQ(::symlink("Contents/Info.plist", dir.file("tree/P.app/info").c_str()), 0);
    for (const char *wide : {"", "-fz"}) {
        SCOPED_TRACE(wide);
        std::string zip = dir.file(std::string("p") + wide + ".zip");
        // The arguments after the script become $0, $1 and $2: the tree, the archive and the extra
        // option. $2 is left unquoted so that an empty option disappears instead of reaching zip
        // as an empty name. Changing into the tree first makes the stored names start at P.app.
        auto made = platform::runTask("/bin/sh",
                                      {"-c", "cd \"$0\" && /usr/bin/zip -q -r -y $2 \"$1\" P.app",
                                       dir.file("tree"), zip, wide});
        ASSERT_TRUE(made.succeeded()) << made.output;
        int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The source reads through the descriptor, which therefore stays open until the last
        // content check.
        platform::ZipFileSource source(fd);
        auto entries = platform::readZipDirectory(source);
        ASSERT_TRUE(entries);
        // Collecting the entries by name makes the test independent of the order in which zip
        // stores them.
        std::map<std::string, ZipEntry> byName;
        for (const ZipEntry &e : *entries)
            byName[e.name] = e;
        ASSERT_EQ(byName.size(), 4u);  // P.app/, P.app/Contents/, the plist, the link
        EXPECT_TRUE(byName.count("P.app/Contents/"));
        // Indexing inserts an empty entry for a name that is missing, so such a case shows as a
        // wrong size below. References into a map survive later insertions.
        const ZipEntry &plist = byName["P.app/Contents/Info.plist"];
        EXPECT_EQ(plist.uncompressedSize, 3000u);
        EXPECT_EQ(platform::readZipEntryContent(source, plist, 3000), std::string(3000, 'i'));
        const ZipEntry &link = byName["P.app/info"];
        EXPECT_TRUE(link.symbolicLink);
        // The content is the link's relative target; had zip followed the link, 3000 bytes of the
        // plist would be here.
        EXPECT_EQ(platform::readZipEntryContent(source, link, 4096), "Contents/Info.plist");
        ::close(fd);
    }
}

}  // namespace
}  // namespace hoist
