/*
 * Checks how a bundle is found, which language it picks and how its resources and strings are
 * looked up. Main-bundle cases run a separate probe executable that sits inside a bundle, because
 * discovery starts from the running executable, and search its printed "name=value" lines. The
 * remaining cases call Bundle directly, on plain paths or on a bundle written into a temporary
 * folder.
 */
#include "platform/core/bundle.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <array>
#include <cstdio>

#include "tests/support/temp_dir.h"

using platform::Bundle;

namespace {

// Runs the probe executable of the test bundle with the given environment assignments.
std::string runProbe(const std::string &env) {
    // Unsetting the four variables first keeps the locale of whoever runs the tests out of the
    // result. The assignments in `env` come after the -u options, so with an empty `env` the probe
    // sees none of the four.
    std::string cmd = "env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG " + env + " " +
                      PROBE_BUNDLE "/Contents/MacOS/bundle_probe";
    FILE *p = ::popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 512> buf;
    // If popen failed, the loop is skipped and the empty output makes the callers' searches fail.
    // Lines longer than the buffer arrive in pieces and are joined again by appending.
    while (p && std::fgets(buf.data(), buf.size(), p)) {
        out += buf.data();
    }
    if (p) {
        // The status is 0 only when the probe exited normally with 0; it returns 1 when it finds
        // no bundle.
        EXPECT_EQ(::pclose(p), 0) << out;
    }
    return out;
}

}  // namespace

TEST(Bundle, MainBundleIsFoundFromTheExecutable) {
    std::string out = runProbe("LANG=en_US.UTF-8");
    // The newline belongs to the search text, so a longer path that merely starts the same way
    // does not match.
    EXPECT_NE(out.find("path=" PROBE_BUNDLE "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("id=com.hoist.test.probe\n"), std::string::npos) << out;
    EXPECT_NE(out.find("exe=" PROBE_BUNDLE "/Contents/MacOS/bundle_probe\n"), std::string::npos);
}

TEST(Bundle, LanguageComesFromTheEnvironmentWithEnglishFallback) {
    struct Case {
        const char *env;
        const char *lang;
        const char *greeting;
        const char *onlyEn;
    } cases[] = {
        {"LANG=ar_EG.UTF-8", "ar", "مرحبا", "only_en"},  // no entry: the key itself
        {"LC_ALL=ar", "ar", "مرحبا", "only_en"},
        {"LANGUAGE=fr:ar LANG=de_DE.UTF-8", "ar", "مرحبا", "only_en"},
        {"LC_MESSAGES=de_DE.UTF-8", "en", "Hello", "English only"},
        {"LANG=C", "en", "Hello", "English only"},
        {"", "en", "Hello", "English only"},
    };
    // With LANGUAGE=fr:ar and LANG=de_DE.UTF-8 the expected answer is ar: the list outranks LANG,
    // and fr is passed over for the next entry.
    for (const auto &c : cases) {
        std::string out = runProbe(c.env);
        EXPECT_NE(out.find(std::string("lang=") + c.lang + "\n"), std::string::npos)
            << c.env << "\n"
            << out;
        EXPECT_NE(out.find(std::string("greeting=") + c.greeting + "\n"), std::string::npos)
            << c.env << "\n"
            << out;
        EXPECT_NE(out.find(std::string("only_en=") + c.onlyEn + "\n"), std::string::npos)
            << c.env << "\n"
            << out;
    }
}

TEST(Bundle, ExecutableOutsideABundleHasNoBundlePath) {
    struct Case {
        const char *exe;
        std::optional<std::string> bundle;
    } cases[] = {
        {"/opt/X.app/Contents/MacOS/x", "/opt/X.app"},
        {"/opt/My App.app/Contents/MacOS/run", "/opt/My App.app"},
        {"/usr/bin/hoist", std::nullopt},
        {"/opt/X/Contents/MacOS/x", std::nullopt},  // not an .app folder
        {"/opt/X.app/Contents/MacOS/sub/x", std::nullopt},
    };
    // The test creates none of these paths, so the answers rest on their text: dropping x, MacOS
    // and Contents from the first leaves /opt/X.app.
    for (const auto &c : cases) {
        EXPECT_EQ(Bundle::bundlePathForExecutable(c.exe), c.bundle) << c.exe;
    }
}

TEST(Bundle, OpenedFromAPathWithResourcesAndMalformedTable) {
    hoist::test::TempDir dir;
    dir.write("P.app/Contents/Info.plist",
              "<plist><dict><key>ProductVersion</key><string>3.1</string></dict></plist>");
    dir.write("P.app/Contents/Resources/init.txt", "x");
    // Entry "b" has a bare word where its value should be, followed by a second text, so reading
    // has to resume at "c".
    dir.write("P.app/Contents/Resources/en.lproj/Localizable.strings",
              "\"a\" = \"A\";\n\"b\" = oops \"B\";\n\"c\" = \"C\";\n");
    hoist::test::ScopedEnv lang("LANG", "en_GB.UTF-8");
    hoist::test::ScopedEnv language("LANGUAGE", "");

    // The trailing slash is deliberate: path() is expected without it.
    auto b = Bundle::open(dir.file("P.app/"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->path(), dir.file("P.app"));
    EXPECT_EQ(b->infoString("ProductVersion"), "3.1");
    EXPECT_EQ(b->infoString("CFBundleName"), std::nullopt);
    EXPECT_EQ(b->pathForResource("init", "txt"), dir.file("P.app/Contents/Resources/init.txt"));
    EXPECT_EQ(b->pathForResource("absent", "txt"), std::nullopt);
    // Capturing starts after open(), so the message has to come from one of the three lookups
    // below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(b->localizedString("a"), "A");
    EXPECT_EQ(b->localizedString("c"), "C");
    EXPECT_EQ(b->localizedString("b"), "b");
    std::string log = testing::internal::GetCapturedStderr();
    // The malformed table is reported once, not at every lookup.
    EXPECT_EQ(log.find("malformed"), log.rfind("malformed")) << log;
    // Equal first and last positions also hold when the word is absent, as both are npos; this
    // check demands at least one report.
    EXPECT_NE(log.find("malformed"), std::string::npos) << log;
    EXPECT_EQ(b->localizedString("zzz", "fallback"), "fallback");

    EXPECT_FALSE(Bundle::open(dir.file("nothing.app")));
}
