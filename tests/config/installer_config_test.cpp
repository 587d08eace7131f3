/*
 * Covers the installer's configuration: reading init.txt, choosing localized texts and turning
 * single values into settings. Tests that need files build a small application bundle in a
 * temporary folder and pass its address to the functions under test; the others construct an
 * InstallerConfig directly from a dictionary. Throughout, a value that is missing, of the wrong
 * type or out of range leads to a default and not to a failure. The language variables are fixed
 * for the bundle tests, so the expected texts do not depend on the machine.
 */
#include "installer/shell/installer_config.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/temp_dir.h"

using hoist::InstallerConfig;
using hoist::Rgba;

namespace {

// A bundle with an init.txt and an English table, made in a temporary folder.
class ConfigBundle : public testing::Test {
  protected:
    // The table covers each way a lookup can go: a real translation, entries equal to their own
    // key, and, for keys left out, no entry at all.
    void SetUp() override {
        dir.write("T.app/Contents/Info.plist", "<plist><dict/></plist>");
        dir.write("T.app/Contents/Resources/en.lproj/Localizable.strings",
                  "\"DOWNLOADING\" = \"Fetching...\";\n"
                  "\"EXIT_INFO\" = \"EXIT_INFO\";\n"  // equal to its key: missing
                  "\"PRIVACY\" = \"PRIVACY\";\n"
                  "\"EULA\" = \"https://example.test/eula\";\n");
    }
    // A test writes its init.txt before calling this and keeps the result in a variable, since
    // load and localizedText take a pointer to it.
    platform::Bundle bundle() { return *platform::Bundle::open(dir.file("T.app")); }

    hoist::test::TempDir dir;
    // Both variables stay set for the life of the fixture, as either could otherwise lead the
    // lookup to another language's table.
    hoist::test::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    hoist::test::ScopedEnv language{"LANGUAGE", ""};
};

// BundleId is an integer so that a value of the wrong type can be looked up beside valid texts.
const char *kInit = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>productID</key><string>prod1</string>
  <key>isGA</key><string>YES</string>
  <key>privacy</key><string>https://example.test/privacy</string>
  <key>BundleId</key><integer>5</integer>
</dict></plist>)";

}  // namespace

TEST_F(ConfigBundle, InitTxtLooksUpTextsAndIsGA) {
    dir.write("T.app/Contents/Resources/init.txt", kInit);
    auto b = bundle();
    InstallerConfig config = InstallerConfig::load(&b);
    EXPECT_EQ(config.text("productID"), "prod1");
    EXPECT_TRUE(config.boolean("isGA"));
    EXPECT_EQ(config.text("WebConfig"), std::nullopt);
    // A value of the wrong type is not a text: it looks up as missing.
    EXPECT_EQ(config.text("BundleId"), std::nullopt);
    // The key is in the file, yet has() answers as text() does and counts it as absent.
    EXPECT_FALSE(config.has("BundleId"));
}

TEST_F(ConfigBundle, UnusableInitTxtIsAnEmptyConfiguration) {
    // Arrays nested 40000 deep must be refused without exhausting the stack. The valid productID
    // in front of them shows that a refused file is dropped whole, with no entries kept from its
    // readable start.
    std::string deep = "<plist><dict><key>productID</key><string>p</string><key>k</key>";
    for (int i = 0; i < 40000; ++i)
        deep += "<array>";
    for (int i = 0; i < 40000; ++i)
        deep += "</array>";
    deep += "</dict></plist>";
    // The first input is a well-formed list whose root is an array; a configuration needs a
    // dictionary there.
    for (const std::string &bytes :
         {std::string("<plist><array/></plist>"), std::string("garbage"), std::string(), deep}) {
        dir.write("T.app/Contents/Resources/init.txt", bytes);
        auto b = bundle();
        // The capture surrounds only the load, so the message looked for below must come from it.
        // An unusable file is reported as well as ignored.
        testing::internal::CaptureStderr();
        InstallerConfig config = InstallerConfig::load(&b);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(config.dictionary().empty()) << bytes.substr(0, 80);
        EXPECT_FALSE(config.boolean("isGA"));
        EXPECT_NE(log.find("init.txt not loaded"), std::string::npos) << log;
    }
    // A bundle without the file and no bundle at all also give an empty configuration, so callers
    // need no check of their own before loading.
    std::remove(dir.file("T.app/Contents/Resources/init.txt").c_str());
    auto b = bundle();
    EXPECT_TRUE(InstallerConfig::load(&b).dictionary().empty());
    EXPECT_TRUE(InstallerConfig::load(nullptr).dictionary().empty());
}

TEST(InstallerConfigBoolean, IsGAReadsBooleansNumbersAndTexts) {
    using platform::PlistValue;
    // A yes may be written as a boolean, a number or a text: true, 1, "YES" and "1" all count,
    // while false, 0 and "NO" do not.
    struct Case {
        PlistValue value;
        bool expected;
    } cases[] = {{PlistValue(true), true}, {PlistValue(false), false}, {PlistValue(1), true},
                 {PlistValue(0), false},   {PlistValue("YES"), true},  {PlistValue("1"), true},
                 {PlistValue("NO"), false}};
    for (const auto &c : cases) {
        InstallerConfig config(platform::PlistDictionary{{"isGA", c.value}});
        EXPECT_EQ(config.boolean("isGA"), c.expected) << platform::plistToXml(c.value);
    }
    EXPECT_FALSE(InstallerConfig().boolean("isGA"));
}

TEST(InstallerConfigTestViews, OffUnlessTheKeyOrTheEnvironmentTurnsThemOn) {
    using platform::PlistValue;
    // Either switch is enough by itself, and neither can veto the other: a key of false with the
    // variable at "1" still turns the views on. The variable counts only as "1"; "yes" leaves them
    // off.
    struct Case {
        std::optional<PlistValue> key;
        const char *env;
        bool expected;
    } cases[] = {
        {std::nullopt, "", false},      {std::nullopt, "0", false},
        {std::nullopt, "yes", false},   {std::nullopt, "1", true},
        {PlistValue(true), "", true},   {PlistValue(false), "", false},
        {PlistValue("NO"), "0", false}, {PlistValue(false), "1", true},
    };
    for (const auto &c : cases) {
        platform::PlistDictionary dictionary;
        // Without a value the key is left out altogether, which tests a missing entry rather than
        // an empty one.
        if (c.key)
            dictionary.emplace("TestViews", *c.key);
        // Lives for one turn of the loop, so a value does not carry over into the next case.
        hoist::test::ScopedEnv env{"HOIST_TEST_VIEWS", c.env};
        EXPECT_EQ(testViewsEnabled(InstallerConfig(dictionary)), c.expected)
            << (c.key ? platform::plistToXml(*c.key) : "no key") << " env=" << c.env;
    }
}

TEST(InstallerConfigDownloadParts, ReadsWholeNumbersFromOneToSixteenElseOne) {
    using platform::PlistValue;
    // Values outside 1 to 16 give 1 and are not moved to the nearest limit: 17 becomes 1, not 16.
    // A text must consist of digits alone, so " 4" and "4x" are refused while "04" is 4. The real
    // 4.0 is refused although it is whole, and numbers too large for an int32_t, such as 2 to the
    // power of 40, also end at 1.
    struct Case {
        PlistValue value;
        int32_t expected;
    } cases[] = {
        {PlistValue(4), 4},
        {PlistValue(1), 1},
        {PlistValue(16), 16},
        {PlistValue("8"), 8},
        {PlistValue("16"), 16},
        {PlistValue(0), 1},
        {PlistValue(17), 1},
        {PlistValue(-4), 1},
        {PlistValue(int64_t{1} << 40), 1},
        {PlistValue("0"), 1},
        {PlistValue("17"), 1},
        {PlistValue("-4"), 1},
        {PlistValue(" 4"), 1},
        {PlistValue("4x"), 1},
        {PlistValue(""), 1},
        {PlistValue(4.0), 1},
        {PlistValue(true), 1},
        {PlistValue("04"), 4},
        {PlistValue("99999999999"), 1},
    };
    for (const auto &c : cases) {
        InstallerConfig config(platform::PlistDictionary{{"downloadParts", c.value}});
        EXPECT_EQ(hoist::downloadParts(config), c.expected) << platform::plistToXml(c.value);
    }
    EXPECT_EQ(hoist::downloadParts(InstallerConfig()), 1);
}

// A branded bundle's own measurement wins over the build's; anything but a text that is not
// empty leaves the build's in place.
TEST(InstallerConfig, TheBundlesMeasurementComesBeforeTheBuildDefault) {
    using platform::PlistValue;
    const char *build = "G-BUILD##buildsecret";
    struct {
        std::optional<PlistValue> value;
        std::string expected;
    } cases[] = {
        {PlistValue("G-TEAM##teamsecret"), "G-TEAM##teamsecret"},
        {std::nullopt, build},
        {PlistValue(""), build},
        {PlistValue(7), build},
        {PlistValue(true), build},
    };
    for (const auto &c : cases) {
        // The unrelated entry keeps the dictionary filled, so the case without a value tests a
        // missing key and not an empty configuration.
        platform::PlistDictionary dictionary{{"productID", "x"}};
        if (c.value)
            dictionary[hoist::kTallyMeasurementKey] = *c.value;
        EXPECT_EQ(hoist::tallyMeasurement(InstallerConfig(dictionary), build), c.expected);
    }
    // A null build default is allowed and becomes an empty text; constructing a std::string from
    // the null pointer would be undefined behaviour.
    EXPECT_EQ(hoist::tallyMeasurement(InstallerConfig(), nullptr), "");
}

TEST_F(ConfigBundle, LocalizedTextsFallBackToBuiltInDefaults) {
    auto b = bundle();
    // The lookup goes through three stages: the table's entry unless it equals its key, then the
    // built-in default, then the key itself. EXIT_INFO has an entry equal to its key and so
    // reaches the second stage; Install has neither an entry nor a default and reaches the third.
    struct Case {
        const char *key;
        std::string expected;
    } cases[] = {
        {"DOWNLOADING", "Fetching..."},                           // translated
        {"EXIT_INFO", "Are you sure to exit the installation?"},  // translation equals key
        {"EXIT_TITLE", "Installation in progress"},               // no entry
        {"ALERT_YES", "Yes"},
        {"HAD_RUNNING_INFO", "Click \"OK\" to check the progress."},
        {"CYCLEIMG_PRE", "en"},
        {"Install", "Install"},  // no built-in default: the key itself
        {"ReInstall", "ReInstall"},
        {"STARTAPP", "STARTAPP"},
        {"REINSTALL_TITLE_SIZE", "REINSTALL_TITLE_SIZE"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hoist::localizedText(&b, c.key), c.expected) << c.key;
    }
    // Keys whose fallback is a configuration value.
    EXPECT_EQ(hoist::localizedText(&b, "PRIVACY", std::string("https://example.test/privacy")),
              "https://example.test/privacy");
    EXPECT_EQ(hoist::localizedText(&b, "EULA", std::string("unused")), "https://example.test/eula");
    EXPECT_EQ(hoist::localizedText(&b, "PRODUCT_NAME", std::nullopt), "PRODUCT_NAME");
}

TEST(BuiltInDefaults, HtmlFormatsAreExact) {
    // The tests of the shipped tables compare the placeholders, links and spans of every
    // translation with these defaults, in order. Changing the markup here changes what each table
    // has to contain.
    EXPECT_EQ(*hoist::builtInDefault("INSTALL_INFO"),
              "<span style=\"font-family:'.AppleSystemUIFont'; color:#666666; font-size:14px;\">"
              "By clicking \"Install\",you agree to the <a href=\"%@\">Privacy Policy</a> and "
              "<a href=\"%@\">EULA</a>.");
    EXPECT_EQ(*hoist::builtInDefault("Download_FaildAndURL"),
              "<span style=\"font-family:'.AppleSystemUIFont'; color:#666666; font-size:14px;\">"
              "Download faild(%d). <a href=\"%@\">Click to visit the browser to download and "
              "install.</a></span>");
    EXPECT_EQ(*hoist::builtInDefault("INSTALL_Faild"),
              "<span style=\"font-family:'.AppleSystemUIFont'; color:#666666; font-size:14px;\">"
              "Installation failed(%d)! Please try to <a href=\"%@\">install manually.</a></span>");
    // These keys report that they have no default, and do not return the key; falling back to the
    // key is left to localizedText.
    for (const char *none : {"Install", "ReInstall", "STARTAPP", "CLOSE", "PRODUCT_NAME", "PRIVACY",
                             "EULA", "REINSTALL_INFO_SIZE", "unknown"}) {
        EXPECT_EQ(hoist::builtInDefault(none), std::nullopt) << none;
    }
}

TEST(ColorTriple, ReadsPiecesByTheirLeadingNumbers) {
    // Divides as float and then widens, because the results are compared exactly. A division in
    // double would differ in the last digits, for example for 51 / 255.
    auto c = [](float v) { return static_cast<double>(v / 255.0f); };
    // Each piece is read up to the first character that no longer belongs to a number: "12abc" is
    // 12, "1.5e1" is 15 and "x" is 0. Values are not limited in either direction, so 300 gives
    // about 1.18 and -3 stays negative. The alpha is 1 in every case.
    struct Case {
        const char *text;
        Rgba expected;
    } cases[] = {
        {"51,51,51", {c(51), c(51), c(51), 1}},
        {"255,0,0,128", {1, 0, 0, 1}},                  // fourth piece ignored
        {"12abc,x,300", {c(12), 0, c(300), 1}},         // no clamping above 1
        {" 10, \t20 ,  30", {c(10), c(20), c(30), 1}},  // leading white space skipped
        {"1.5e1,-3,+7.", {c(15), c(-3), c(7), 1}},
        {"1e,.5,", {c(1), c(0.5f), 0, 1}},  // an exponent without digits is not part of it
        {"", {0, 0, 0, 1}},
        {"255", {1, 0, 0, 1}},  // fewer than three pieces: the missing ones read 0
        {"0,255", {0, 1, 0, 1}},
    };
    for (const auto &cs : cases) {
        EXPECT_EQ(hoist::parseColorTriple(cs.text), cs.expected) << cs.text;
    }
}

TEST(UserDefaultsKeys, AreJoinedWithoutSeparators) {
    // The product comes before the version with nothing between them, so "prod1" and "1.2.0" join
    // to "prod11.2.0". The exact form matters because values already stored under these keys are
    // found only by the same text.
    EXPECT_EQ(hoist::firstRunKey("prod1", "1.2.0"), "PreStartedprod11.2.0");
    EXPECT_EQ(hoist::firstTimeEventKey("launch", "prod1", "1.2.0"), "launchprod11.2.0");
}
