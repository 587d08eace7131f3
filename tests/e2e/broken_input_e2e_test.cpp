// Broken and hostile input end to end: an init.txt that is missing, not a property list or of
// the wrong types; a remote configuration that is huge, binary, deeply nested or nonsensical;
// a disk that fills up during the download. hoist logs, falls back as documented and never
// crashes.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "platform/core/files.h"
#include "tests/e2e/support/e2e_test_base.h"

namespace fs = std::filesystem;

namespace hoist::e2e {
namespace {

using platform::PlistValue;

// Predicate for waitForWindow, tested against state snapshots of the window. Both conditions must
// hold in the same snapshot: a visible install button does not count while the download progress
// is still showing.
bool resultViewShown(const Json::Value &state) {
    return DriverClient::outletVisible(state, "btnInstall") &&
           !DriverClient::outletVisible(state, "ProgressDownloading");
}

// Quits from the result view: the close request, then "Yes" if the confirmation comes.
ExitStatus quitFromWindow(HoistSandbox &sandbox, ChildProcess &hoist) {
    sandbox.driver().command("close");
    // The result of this wait is ignored on purpose: if no alert comes within three seconds, the
    // function goes on, sends "press Yes" anyway and lets the exit status decide.
    sandbox.driver().waitFor([](const Json::Value &state) { return !state["alerts"].empty(); },
                             std::chrono::seconds(3));
    sandbox.driver().command("press Yes");
    auto status = hoist.waitFor(std::chrono::seconds(20));
    // If hoist has not ended after 20 seconds there is no status, and the caller gets a
    // default-constructed one.
    return status ? *status : ExitStatus{};
}

struct InitCase {
    const char *name;
    std::string bytes;  // the whole init.txt; "-" for none at all
    // True where the early output must contain "init.txt not loaded". It is false for a file that
    // parses as a dictionary and only holds values of the wrong types.
    bool logsUnreadable;
};

class BrokenInitTxt : public EndToEndTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(BrokenInitTxt, LogsItRunsWithoutAddressesAndQuitsCleanly) {
    publishStandardServer();
    const std::string path = sandbox->bundleDir() + "/Contents/Resources/init.txt";
    // Removing the file first makes the "-" case a truly missing file; fs::remove does not mind if
    // there was none. An empty string in bytes would be a different case, since it would still
    // write an empty file.
    fs::remove(path);
    if (GetParam().bytes != "-") {
        ASSERT_TRUE(platform::writeFileAtomically(path, GetParam().bytes));
    }
    auto hoist = start();
    ASSERT_TRUE(hoist);
    Json::Value view =
        waitForWindow(resultViewShown, "the result view", std::chrono::seconds(60), hoist.get());
    // The streamed message is evaluated only when the assertion fails, that is, when the process
    // has already ended. A wait of zero seconds is then enough to fetch its status.
    ASSERT_TRUE(hoist->running()) << "hoist ended by itself: "
                                  << hoist->waitFor(std::chrono::seconds(0))->describe();
    // The search text must match the window's wording literally, including its spelling. It stops
    // at the bracket, so the case accepts whatever code follows.
    EXPECT_NE(DriverClient::outlet(view, "TextInfo")["text"].asString().find("faild("),
              std::string::npos)
        << view.toStyledString();
    if (GetParam().logsUnreadable) {
        // Read before the output goes to the log file, so the line is in the early output.
        EXPECT_NE(sandbox->earlyOutput().find("init.txt not loaded"), std::string::npos)
            << sandbox->earlyOutput();
    }
    EXPECT_FALSE(fs::exists(sandbox->installedProduct()));
    ExitStatus status = quitFromWindow(*sandbox, *hoist);
    EXPECT_TRUE(status.succeeded()) << status.describe();
}

// Gives each key a value that is not the plain string one would expect, such as the integer 42 for
// productID. The result comes from plistToXml, so the file itself still parses and only the
// reading of the single values is tested.
std::string wrongTypes() {
    platform::PlistDictionary config{
        {"productID", PlistValue(int64_t{42})},
        {"productGUID", PlistValue(platform::PlistArray{PlistValue("x")})},
        {"isGA", PlistValue(platform::PlistDictionary{})},
        {"product", PlistValue(3.5)},
        {"BundleId", PlistValue(true)},
        {"MainTitleColor", PlistValue(int64_t{7})},
        {"inteldownloadcdn", PlistValue(platform::PlistArray{})},
        {"inteldownload", PlistValue::data({1, 2, 3})},
        {"M1downloadcdn", PlistValue(false)},
        {"M1download", PlistValue(int64_t{-1})},
        {"WebConfig", PlistValue(platform::PlistDictionary{{"a", PlistValue("b")}})},
    };
    return platform::plistToXml(PlistValue(config));
}

// A configuration with one more key whose value nests 40,000 arrays.
std::string deeplyNested() {
    std::string xml = platform::plistToXml(PlistValue(platform::PlistDictionary{
        {"productID", PlistValue("hoistdmo")}, {"product", PlistValue("Hoist Demo")}}));
    // The extra entry is 40,000 opening tags of 7 characters and 40,000 closing tags of 8, about
    // 600,000 bytes. The tags balance, so depth is the only unusual thing about the file.
    std::string deep = "<key>deep</key>";
    for (int i = 0; i < 40000; ++i)
        deep += "<array>";
    for (int i = 0; i < 40000; ++i)
        deep += "</array>";
    // rfind picks the last closing tag, which belongs to the root dictionary, so the key and its
    // arrays become the root's final entry.
    return xml.insert(xml.rfind("</dict>"), deep);
}

// The binary case passes its length, 14, because its first byte is zero: a string built from the
// bare literal would end there and be empty. ArrayRoot is well-formed XML whose root is an array
// instead of a dictionary.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, BrokenInitTxt,
    ::testing::Values(InitCase{"Missing", "-", true},
                      InitCase{"NotAPropertyList", std::string("\x00\xffnot a plist\n", 14), true},
                      InitCase{"ArrayRoot",
                               "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                               "<string>productID</string></array></plist>",
                               true},
                      InitCase{"WrongKeyTypes", wrongTypes(), false},
                      InitCase{"DeeplyNested", deeplyNested(), true}),
    [](const auto &init) { return std::string(init.param.name); });

// The remote configuration may be anything; every failure means the official edition.
struct WebConfigCase {
    const char *name;
    std::string body;
};

class HostileWebConfig : public EndToEndTest,
                         public ::testing::WithParamInterface<WebConfigCase> {};

TEST_P(HostileWebConfig, FallsBackToTheOfficialEditionAndInstalls) {
    publishStandardServer();
    ASSERT_TRUE(sandbox->writeWebConfig(GetParam().body));
    ExitStatus status = runOnce();
    ASSERT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
    // Must stop the test on failure, since the next line reads element 0.
    ASSERT_EQ(sandbox->productStarts().size(), 1u);
    EXPECT_EQ(editionOf(sandbox->productStarts()[0]), "official");
}

// Builds balanced JSON, so only the depth is unusual: nested(2) gives {"installConfig":[[]]}.
std::string nested(size_t depth) {
    return "{\"installConfig\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Several cases put 100 where a strict reader finds no ratio: inside an object, in an array, or
// below a top-level array. A ratio of 100 selects the release edition, so a lenient reader would
// fail the edition check. HugeValid is proper JSON with ratio 0 behind 32 MiB of padding, so it
// must end as official whether it is read or rejected. Binary passes its length, 18, because of
// its embedded zero bytes.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, HostileWebConfig,
    ::testing::Values(
        WebConfigCase{"Binary", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe", 18)},
        WebConfigCase{"DeeplyNested", nested(200000)},
        WebConfigCase{"HugeValid", "{\"pad\":\"" + std::string(32 << 20, 'x') +
                                       "\",\"installConfig\":{\"install_B_ratio\":0}}"},
        WebConfigCase{"RatioBeyondInt", "{\"installConfig\":{\"install_B_ratio\":1e300}}"},
        WebConfigCase{"RatioTextHuge",
                      "{\"installConfig\":{\"install_B_ratio\":\"99999999999999999999\"}}"},
        WebConfigCase{"RatioObject", "{\"installConfig\":{\"install_B_ratio\":{\"a\":100}}}"},
        WebConfigCase{"ConfigNotObject", "{\"installConfig\":[100]}"},
        WebConfigCase{"TopLevelArray", "[{\"installConfig\":{\"install_B_ratio\":100}}]"}),
    [](const auto &config) { return std::string(config.param.name); });

// The support folder on a 3 MiB file system: the 8 MiB archive cannot fit.
class DiskFull : public EndToEndTest {
  protected:
    // Runs after skipped and failed tests too, hence the check of the flag. MNT_DETACH takes the
    // mount out of the tree at once, even if a process still has files open on it.
    void TearDown() override {
        if (mounted)
            umount2(mountPoint.c_str(), MNT_DETACH);
    }
    std::string mountPoint;
    bool mounted = false;
};

TEST_F(DiskFull, DownloadFailsWithACodeAndNothingCrashes) {
    mountPoint = sandbox->root() + "/data";
    // The user check comes first, so mount is not even tried without root. The mount must precede
    // the launch for the download to land on the small file system.
    if (geteuid() != 0 || mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=3m") != 0)
        GTEST_SKIP() << "needs a small tmpfs (mounting one needs root)";
    // Set before the first assertion that can leave the test, so that TearDown unmounts on those
    // paths as well.
    mounted = true;
    std::string error;
    ASSERT_TRUE(sandbox->publishProduct({"cdn", "dl"}, {.paddingBytes = 8 << 20}, &error)) << error;
    auto hoist = start();
    ASSERT_TRUE(hoist);
    Json::Value view =
        waitForWindow(resultViewShown, "the result view", std::chrono::seconds(90), hoist.get());
    ASSERT_TRUE(hoist->running()) << "hoist ended: "
                                  << hoist->waitFor(std::chrono::seconds(0))->describe();
    const std::string text = DriverClient::outlet(view, "TextInfo")["text"].asString();
    EXPECT_NE(text.find("faild("), std::string::npos) << text;
    // A failure shown with code 0 would hide the cause, so the text must carry some other code.
    EXPECT_EQ(text.find("faild(0)"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(sandbox->installedProduct()));
    ExitStatus status = quitFromWindow(*sandbox, *hoist);
    EXPECT_TRUE(status.succeeded()) << status.describe();
}

}  // namespace
}  // namespace hoist::e2e
