// The side file, the version numbers, the installed copy's version and the digest comparison.

#include <gtest/gtest.h>

#include <optional>

#include "installer/pipeline/side_file.h"
#include "tests/support/temp_dir.h"

using hoist::InstalledVersion;

namespace {

// Mixed case on purpose: read_side_file must hand the digest on as written, because ignoring case
// is left to digest_matches.
const std::string kDigest = "0123456789ABCDEF0123456789abcdef";

// The separator is a space followed by a star, and a body is valid only if it splits into exactly
// two pieces. Either piece may be empty, as with the separator alone.
TEST(ReadSideFile, SplitsAtTheSingleSeparator) {
    struct Case {
        const char *name;
        std::optional<std::string> body;
        bool valid;
        // The pieces are not trimmed. A second space before the star stays at the end of the
        // digest, and a line break stays at the end of the name.
        std::string digest, piece;
    } cases[] = {
        {"digest and name", kDigest + " *setup-2.0.1.zip\n", true, kDigest, "setup-2.0.1.zip\n"},
        {"two spaces keep one", kDigest + "  *setup.zip", true, kDigest + " ", "setup.zip"},
        {"separator alone", std::string(" *"), true, "", ""},
        {"no body", std::nullopt, false, "", ""},
        {"empty body", std::string(), false, "", ""},
        {"no separator", kDigest + " setup.zip", false, "", ""},
        {"three pieces", kDigest + " *a *b", false, "", ""},
        {"error page", std::string("<html><body>404 Not Found</body></html>"), false, "", ""},
    };
    for (const Case &c : cases) {
        auto side = hoist::read_side_file(c.body);
        ASSERT_EQ(side.has_value(), c.valid) << c.name;
        if (side) {
            EXPECT_EQ(side->expectedDigest, c.digest) << c.name;
            EXPECT_EQ(side->namePiece, c.piece) << c.name;
        }
    }
}

TEST(SideFileText, DropsAByteOrderMarkAndRefusesWhatIsNotUtf8) {
    struct Case {
        const char *name;
        std::string bytes;
        // An empty text and no text differ: a body of just the byte-order mark is valid UTF-8 and
        // gives "", which read_side_file then refuses, while nullopt means the bytes could not be
        // read as text. The refused samples include C0 AF, a two-byte form of "/", ED A0 80, which
        // would be U+D800, and F4 90 80 80, which would be U+110000.
        std::optional<std::string> text;
    } cases[] = {
        {"plain", kDigest + " *a.zip", kDigest + " *a.zip"},
        {"byte-order mark", "\xEF\xBB\xBF" + kDigest + " *a.zip", kDigest + " *a.zip"},
        {"mark only", "\xEF\xBB\xBF", std::string()},
        {"mark later is kept", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        {"two- to four-byte forms", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
         "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"Latin-1", kDigest + " *caf\xE9.zip", std::nullopt},
        {"overlong slash", "\xC0\xAF", std::nullopt},
        {"surrogate", "\xED\xA0\x80", std::nullopt},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"cut sequence", "a\xE4\xB8", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hoist::side_file_text(c.bytes), c.text) << c.name;
    }
}

TEST(VersionInText, FindsTheFirstThreePartNumber) {
    EXPECT_EQ(hoist::version_in_text("setup-2.0.1.zip"), "2.0.1");
    // A fourth part is dropped, not treated as a reason to reject the number.
    EXPECT_EQ(hoist::version_in_text("setup-2.0.1.5.zip"), "2.0.1");
    EXPECT_EQ(hoist::version_in_text("2.0.1 (77)"), "2.0.1");
    EXPECT_EQ(hoist::version_in_text("v10.15.7-and-1.2.3"), "10.15.7");
    EXPECT_EQ(hoist::version_in_text("1234.5.6"), "1234.5.6");
    // "1.2..3" has an empty third part, so the search goes on and finds 4.5.6, where the "x"
    // simply ends the number.
    EXPECT_EQ(hoist::version_in_text("1.2..3 then 4.5.6x"), "4.5.6");
    EXPECT_EQ(hoist::version_in_text("v1.2.3"), "1.2.3");
    EXPECT_EQ(hoist::version_in_text("1.2."), std::nullopt);
    EXPECT_EQ(hoist::version_in_text("setup-2.0.zip"), std::nullopt);
    EXPECT_EQ(hoist::version_in_text(""), std::nullopt);
}

TEST(DigestMatches, IgnoresCaseOnly) {
    EXPECT_TRUE(hoist::digest_matches("ABCDEF0123", "abcdef0123"));
    // The space that a doubled separator leaves on the digest therefore makes the comparison fail;
    // nothing is trimmed here. An empty digest matches nothing either.
    EXPECT_FALSE(hoist::digest_matches("abcdef0123 ", "abcdef0123"));
    EXPECT_FALSE(hoist::digest_matches("", "abcdef0123"));
}

class InstalledVersionTest : public ::testing::Test {
  protected:
    // Rewrites the same Info.plist on each call, so a test can go through several entries in one
    // folder. An empty entry gives a valid list without a version.
    void writeInfo(const std::string &versionEntry) {
        apps.write("Demo.app/Contents/Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>com.example.demo</string>" +
                       versionEntry + "</dict></plist>\n");
    }

    // Must be declared before `env`, whose initializer uses its path. Members are destroyed in
    // reverse, so the variable is dealt with while the folder object still exists.
    hoist::test::TempDir apps;
    hoist::test::ScopedEnv env{"HOIST_APPLICATIONS_DIR", apps.path()};
};

TEST_F(InstalledVersionTest, NoCopy) {
    EXPECT_EQ(hoist::installed_app_path("Demo"), apps.path() + "/Demo.app");
    // A missing bundle is told apart from a bundle without a version, which gives NoVersion in the
    // next test.
    EXPECT_EQ(hoist::installed_version("Demo").state, InstalledVersion::State::NoCopy);
}

// "2.0.1 (77)" is reduced to its three-part number. "2.0" holds none, so the whole text is used.
// An integer does not count as a version, even though it could be printed as one.
TEST_F(InstalledVersionTest, ReducesTheVersionOrUsesItWhole) {
    struct Case {
        std::string entry;
        InstalledVersion::State state;
        std::string version;
    } cases[] = {
        {"<key>ProductVersion</key><string>2.0.1 (77)</string>", InstalledVersion::State::Version,
         "2.0.1"},
        {"<key>ProductVersion</key><string>2.0</string>", InstalledVersion::State::Version, "2.0"},
        {"", InstalledVersion::State::NoVersion, ""},
        {"<key>ProductVersion</key><integer>2</integer>", InstalledVersion::State::NoVersion, ""},
    };
    for (const Case &c : cases) {
        writeInfo(c.entry);
        InstalledVersion v = hoist::installed_version("Demo");
        EXPECT_EQ(v.state, c.state) << c.entry;
        EXPECT_EQ(v.version, c.version) << c.entry;
    }
}

// The Applications folder: the sandbox's when set, the user's own only when init.txt asks for
// "~/Applications" exactly, the system's otherwise.
TEST(ApplicationsFolder, TheSandboxThenTheChoiceThenTheSystemsFolder) {
    // A fixed home folder makes the expected path the same on each machine.
    hoist::test::ScopedEnv home{"HOME", "/home/someone"};
    struct Case {
        std::optional<std::string> configured;
        std::string expected;
    } cases[] = {
        {std::nullopt, "/Applications"},
        {std::string("/Applications"), "/Applications"},
        {std::string("~/Applications"), "/home/someone/Applications"},
        {std::string("~/Applications/"), "/Applications"},
        {std::string("~/../Applications"), "/Applications"},
        {std::string("/tmp"), "/Applications"},
    };
    {
        // Takes the variable out of the way for this block, since a sandbox set outside would win
        // over each configured value. The block ends before the sandbox is set below.
        hoist::test::ScopedEnv noSandbox{"HOIST_APPLICATIONS_DIR"};
        for (const Case &c : cases)
            EXPECT_EQ(hoist::applications_folder(c.configured), c.expected)
                << c.configured.value_or("(none)");
        // A home folder that is not an absolute path cannot be built on, so even the exact
        // "~/Applications" falls back to the system's folder.
        hoist::test::ScopedEnv relativeHome{"HOME", "relative"};
        EXPECT_EQ(hoist::applications_folder(std::string("~/Applications")), "/Applications");
    }
    hoist::test::ScopedEnv sandbox{"HOIST_APPLICATIONS_DIR", "/sandbox/Apps"};
    EXPECT_EQ(hoist::applications_folder(std::string("~/Applications")), "/sandbox/Apps");
    // With the folder passed in, the path is built from it alone, and the sandbox variable still
    // set here has no effect.
    EXPECT_EQ(hoist::installed_app_path("/x/Apps", "Demo"), "/x/Apps/Demo.app");
}

}  // namespace
