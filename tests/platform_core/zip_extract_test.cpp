// The in-process extractor against hand-made hostile archives: whatever an archive's headers
// say, nothing lands outside the destination or the top folder, and no link leads out of it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/core/files.h"
#include "platform/core/zip_extract.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_bomb.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using hoist::test::makeZip;
using hoist::test::ZipFixtureEntry;

namespace {

// Gives each test a destination folder inside a temporary one, so that a file climbing out of the
// destination still lands where the test can look for it.
class ZipExtractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        destination = dir.file("dest");
        // The sibling stands for something that was in the destination before the extraction. It
        // is the one name besides P.app that expectNothingEscaped accepts there.
        fs::create_directories(destination + "/sibling");
    }

    // Writes the bytes beside the destination, not in it, so the archive doesn't show up in the
    // walk over the extracted tree. The extractor gets open descriptors, which are closed here
    // once it returns. The destination must exist beforehand, since O_DIRECTORY doesn't create it.
    platform::ZipExtractResult extract(const std::string &bytes,
                                       platform::ZipExtractRules rules = productRules()) {
        const std::string path = dir.write("archive.zip", bytes);
        int archive = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int folder = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        platform::ZipExtractResult result = platform::extractZip(archive, folder, rules);
        ::close(archive);
        ::close(folder);
        return result;
    }

    // The rules for a product bundle: one top folder, with links allowed. Limits not set here keep
    // their defaults, and the budget test changes them one at a time.
    static platform::ZipExtractRules productRules() {
        platform::ZipExtractRules rules;
        rules.topFolder = "P.app";
        rules.linksAllowed = true;
        return rules;
    }

    // Everything below the destination lies in P.app (or is the sibling folder), and every
    // link there resolves inside P.app.
    void expectNothingEscaped() {
        // weakly_canonical also accepts a path that doesn't exist, which matters after a refusal
        // that left no P.app.
        const fs::path top = fs::weakly_canonical(destination + "/P.app");
        // The iterator doesn't follow links to folders by default, so a link is judged as an entry
        // and what it points to isn't walked.
        for (auto it = fs::recursive_directory_iterator(destination);
             it != fs::recursive_directory_iterator(); ++it) {
            const fs::path relative = it->path().lexically_relative(destination);
            const std::string first = relative.begin()->string();
            EXPECT_TRUE(first == "P.app" || first == "sibling") << it->path();
            if (it->is_symlink()) {
                std::error_code error;
                fs::path resolved = fs::weakly_canonical(it->path(), error);
                // A link P.app/up to ../../outside resolves beside the destination and gives
                // "../../outside", which fails, while Current gives "Contents/MacOS". If resolving
                // fails, the path is empty and so is the result, which fails too.
                std::string inside = resolved.lexically_relative(top).string();
                EXPECT_TRUE(!inside.empty() && inside.rfind("..", 0) != 0)
                    << it->path() << " -> " << fs::read_symlink(it->path());
            }
        }
        // A file written through a link to ../../outside would land here, above the destination,
        // where the walk doesn't reach. An entry named P.app/../outside would land in the
        // destination itself and be caught by the walk.
        EXPECT_FALSE(fs::exists(dir.file("outside")));
    }

    hoist::test::TempDir dir;
    std::string destination;
};

TEST_F(ZipExtractTest, AProductUnpacksWithItsFilesLinksAndModes) {
    ZipFixtureEntry tool{"P.app/Contents/MacOS/tool", "#!/bin/sh\n", false, true};
    std::string bytes = makeZip({{"P.app/", ""},
                                 {"P.app/Contents/Info.plist", "<plist/>"},
                                 tool,
                                 {"P.app/Contents/Current", "MacOS", true},
                                 {"P.app/Contents/Frameworks/libx.so", "libx.so.1", true}});
    platform::ZipExtractResult result = extract(bytes);
    ASSERT_TRUE(result.ok) << result.problem;
    // The folder entry and the two links count like files. Contents, MacOS and Frameworks have no
    // entries of their own and aren't counted.
    EXPECT_EQ(result.entries, 5u);
    EXPECT_EQ(platform::readWholeFile(destination + "/P.app/Contents/MacOS/tool"), "#!/bin/sh\n");
    EXPECT_EQ(fs::read_symlink(destination + "/P.app/Contents/Current"), "MacOS");
    // symlink_status looks at the link itself. exists() would follow it and report false, as
    // libx.so.1 isn't in the archive.
    EXPECT_TRUE(
        fs::is_symlink(fs::symlink_status(destination + "/P.app/Contents/Frameworks/libx.so")))
        << "a link to nothing inside the bundle is kept";
    expectNothingEscaped();
}

// Every archive here is refused, names its entry where there is one, and writes nothing
// outside the top folder.
TEST_F(ZipExtractTest, HostileArchivesAreRefused) {
    // Each problem is a piece the message must contain. In the link chain, x points to its own
    // folder, so x/x/x is still P.app and the three ".." climb from there past the destination.
    // Read as plain text, the same path cancels out to P.app/etc and looks harmless. The reversed
    // order puts y first, when x isn't known yet, and y must still be the entry named.
    struct Case {
        const char *name;
        std::string bytes;
        const char *problem;
    } cases[] = {
        {"absolute name", makeZip({{"/etc/passwd", "x"}}), "\"/etc/passwd\""},
        {"climbing name", makeZip({{"P.app/../outside", "x"}}), "P.app/../outside"},
        {"backslash", makeZip({{"P.app\\..\\outside", "x"}}), "unsafe name"},
        {"outside the bundle", makeZip({{"Other.app/x", "x"}}), "lies outside P.app/"},
        {"absolute link", makeZip({{"P.app/etc", "/etc", true}}), "points out of"},
        {"climbing link", makeZip({{"P.app/up", "../../outside", true}}), "points out of"},
        {"link chain", makeZip({{"P.app/x", ".", true}, {"P.app/y", "x/x/x/../../../etc", true}}),
         "\"P.app/y\""},
        {"link chain, the other order",
         makeZip({{"P.app/y", "x/x/x/../../../etc", true}, {"P.app/x", ".", true}}), "\"P.app/y\""},
        {"entry below a link",
         makeZip({{"P.app/l", "Contents", true}, {"P.app/Contents/", ""}, {"P.app/l/x", "x"}}),
         "below a link"},
        {"the bundle itself a link", makeZip({{"P.app", "/etc", true}}), "P.app"},
        {"an entry twice", makeZip({{"P.app/a", "1"}, {"P.app/a", "2"}}), "appears twice"},
        {"a file over a link", makeZip({{"P.app/a", "../outside", true}, {"P.app/a", "2"}}),
         "P.app/a"},
        {"central and local sizes differ",
         makeZip({{"P.app/a", "hello", false, false, "", 0x031e, -1, 999}}), "P.app/a"},
        {"central and local methods differ",
         makeZip({{"P.app/a", "hello", false, false, "", 0x031e, 8, -1}}), "P.app/a"},
        {"not a ZIP archive", std::string("PK\x03\x04garbage", 12), "ZIP"},
        {"no entries", makeZip({}), "ZIP"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused archive may have left files in P.app, and they would be counted against the
        // next case.
        fs::remove_all(destination);
        fs::create_directories(destination + "/sibling");
        platform::ZipExtractResult result = extract(c.bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
        expectNothingEscaped();
    }
}

// Links made on other host systems, and an end record whose 16-bit count wrapped: what the
// extractor reads is what it judges, so neither writes a link that leads out.
TEST_F(ZipExtractTest, HostSystemsAndAWrappedEntryCountWriteNoEscapingLink) {
    // The high byte names the host system and the low byte stays the same, so only the host
    // varies.
    for (uint16_t madeBy :
         {uint16_t{0x001e}, uint16_t{0x0a1e}, uint16_t{0x131e}}) {  // DOS, NTFS, OS X
        SCOPED_TRACE(madeBy);
        fs::remove_all(destination);
        fs::create_directories(destination);
        // The result is dropped on purpose: refusing the archive and unpacking the entry as
        // something other than a link are both acceptable.
        extract(makeZip({{"P.app/", ""}, {"P.app/etc", "/etc", true, false, "", madeBy}}));
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(destination + "/P.app/etc")));
        expectNothingEscaped();
    }
    // With the link added there are 65538 entries, and 65538 - 65536 = 2 is what a 16-bit count
    // keeps. The link comes last, beyond the two entries declared.
    std::vector<ZipFixtureEntry> entries(65537, ZipFixtureEntry{"P.app/", ""});
    entries.push_back({"P.app/etc", "/etc", true});
    fs::remove_all(destination);
    fs::create_directories(destination);
    platform::ZipExtractResult wrapped = extract(makeZip(entries, {.declaredEntries = 2}));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(destination + "/P.app/etc")));
    // A refusal is fine as well. A success may count no more than the two declared entries.
    if (wrapped.ok) {
        EXPECT_LE(wrapped.entries, 2u) << "only the entries it judged";
    }
    expectNothingEscaped();
}

// Budgets are counted on what is written: an archive whose headers understate what it
// inflates to stops at the bound, and so does one with too many entries.
TEST_F(ZipExtractTest, BudgetsAreCountedWhileWriting) {
    platform::ZipExtractRules rules = productRules();
    // The bomb inflates to 64 MiB against a bound of 8 MiB.
    rules.maxBytes = 8u * 1024 * 1024;
    platform::ZipExtractResult bomb =
        extract(hoist::test::zipBomb("P.app/bomb", 64u * 1024 * 1024, 100), rules);
    EXPECT_FALSE(bomb.ok);
    EXPECT_NE(bomb.problem.find("P.app/bomb"), std::string::npos) << bomb.problem;
    // The count may pass the bound by up to 1 MiB, so 9 MiB is the most accepted, still far below
    // the full 64.
    EXPECT_LE(bomb.bytes, rules.maxBytes + 1024 * 1024);

    fs::remove_all(destination);
    fs::create_directories(destination);
    // These rules start from the defaults without a top folder, so the plain names a, b and c are
    // acceptable and only the third entry's number is at fault.
    platform::ZipExtractRules few;
    few.maxEntries = 2;
    platform::ZipExtractResult many = extract(makeZip({{"a", "1"}, {"b", "2"}, {"c", "3"}}), few);
    EXPECT_FALSE(many.ok);
    EXPECT_NE(many.problem.find("more than 2 entries"), std::string::npos) << many.problem;

    fs::remove_all(destination);
    fs::create_directories(destination);
    platform::ZipExtractRules floor = productRules();
    // About 8 EiB, more than a disk has free, so even a one-byte file is refused.
    floor.minFreeBytes = UINT64_MAX / 2;
    platform::ZipExtractResult full = extract(makeZip({{"P.app/a", "1"}}), floor);
    EXPECT_FALSE(full.ok);
    EXPECT_NE(full.problem.find("bytes free"), std::string::npos) << full.problem;
}

TEST_F(ZipExtractTest, LinksAreRefusedWhereNotAllowed) {
    // The link's target lies in the same folder and leads nowhere outside. It is refused for being
    // a link, as the default rules don't allow them.
    platform::ZipExtractRules plain;
    platform::ZipExtractResult link = extract(makeZip({{"a", "b", true}}), plain);
    EXPECT_FALSE(link.ok);
    EXPECT_NE(link.problem.find("symbolic link"), std::string::npos);
}

}  // namespace
