// What a product archive may hold: entries inside the bundle, links that stay inside it.

#include <gtest/gtest.h>

#include "installer/pipeline/archive_check.h"
#include "platform/core/zip_directory.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

using hoist::test::ZipFixtureEntry;

// A harmless entry that goes into the refused archives as well, so that a refusal must come from
// the entry beside it.
const ZipFixtureEntry kPlist = {"P.app/Contents/Info.plist", "<plist/>"};

// nullopt means the archive is accepted; otherwise the text says why not. The zip is a local
// variable so that its bytes outlive the check.
std::optional<std::string> check(const std::vector<ZipFixtureEntry> &entries) {
    std::string zip = hoist::test::makeZip(entries);
    return hoist::unsafe_product_entry(platform::ZipMemorySource(zip), "P.app");
}

// A link's content is its target. The flag chooses a compressed or a plain entry, since the target
// has to be read from both.
ZipFixtureEntry link(const std::string &name, const std::string &target, bool deflated = false) {
    return {name, target, true, deflated};
}

TEST(ArchiveCheck, EntriesInsideTheBundlePass) {
    EXPECT_EQ(check({{"P.app/", ""}, {"P.app/Contents/", ""}, kPlist}), std::nullopt);
    // Targets count from the link's own folder: "../Info.plist" in P.app/Contents/Resources gives
    // P.app/Contents/Info.plist, and "./Contents/../Contents" in P.app gives P.app/Contents.
    EXPECT_EQ(check({kPlist, link("P.app/Contents/Current", "Versions/A"),
                     link("P.app/Contents/Resources/up", "../Info.plist", true),
                     link("P.app/top", "./Contents/../Contents")}),
              std::nullopt);
}

// Depth is followed step by step: from P.app/a/b, "../../x/../../y" goes to P.app, P.app/x, P.app,
// the root and then y, which is outside. "P.appendix/x" shows that a shared text prefix is not
// enough. A link to "." stays inside, yet an entry beneath a link is refused, whether the link
// comes before or after it.
TEST(ArchiveCheck, EntriesThatWouldLandElsewhereAreRefusedByName) {
    struct Case {
        std::vector<ZipFixtureEntry> entries;
        // The quotes are part of the text, so "P.app" cannot be matched by a longer path that
        // begins with it.
        const char *named;  // what the reason must contain
    } cases[] = {
        {{kPlist, {"Other.app/Contents/MacOS/evil", "x"}}, "\"Other.app/Contents/MacOS/evil\""},
        {{kPlist, {"/etc/cron.d/evil", "x"}}, "\"/etc/cron.d/evil\""},
        {{kPlist, {"P.app/../Other.app/x", "x"}}, "\"P.app/../Other.app/x\""},
        {{kPlist, {"P.app\\..\\Other.app\\x", "x"}}, "\"P.app\\..\\Other.app\\x\""},
        {{kPlist, {"P.app", "a file in the bundle's place"}}, "\"P.app\""},
        {{kPlist, {"P.appendix/x", "x"}}, "\"P.appendix/x\""},
        {{kPlist, {"P.app/./x", "x"}}, "\"P.app/./x\""},
        {{kPlist, {"P.app/x", "x", false, false, "Other.app/x"}}, "\"Other.app/x\""},
        {{kPlist, link("P.app/escape", "/outside")}, "\"P.app/escape\""},
        {{kPlist, link("P.app/escape", "../../outside", true)}, "\"P.app/escape\""},
        {{kPlist, link("P.app/Contents/up", "../..")}, "\"P.app/Contents/up\""},
        {{kPlist, link("P.app/a/b/c", "../../x/../../y")}, "\"P.app/a/b/c\""},
        {{kPlist, link("P.app/empty", "")}, "\"P.app/empty\""},
        {{kPlist, link("P.app/self", "."), {"P.app/self/x", "x"}}, "\"P.app/self/x\""},
        {{kPlist, {"P.app/inner/x", "x"}, link("P.app/inner", "Contents")}, "\"P.app/inner/x\""},
    };
    for (const Case &c : cases) {
        std::optional<std::string> why = check(c.entries);
        ASSERT_TRUE(why) << c.named;
        EXPECT_NE(why->find(c.named), std::string::npos) << *why;
    }
}

TEST(ArchiveCheck, WhatIsNoArchiveIsRefused) {
    hoist::test::TempDir dir;
    // Plain text, an empty file and a well-formed zip without entries are all refused, each with a
    // reason.
    for (const std::string &bytes :
         {std::string("not a zip, whatever its digest"), std::string(), hoist::test::makeZip({})}) {
        std::optional<std::string> why =
            hoist::unsafe_product_archive(dir.write("a.zip", bytes), "P.app");
        ASSERT_TRUE(why);
        EXPECT_FALSE(why->empty());
    }
    EXPECT_NE(hoist::unsafe_product_archive(dir.file("missing.zip"), "P.app")->find("cannot read"),
              std::string::npos);
    // The counterpart to the refusals: the same function accepts a good archive read from disk.
    EXPECT_EQ(
        hoist::unsafe_product_archive(dir.write("ok.zip", hoist::test::makeZip({kPlist})), "P.app"),
        std::nullopt);
}

}  // namespace
