// The installer's main job end to end: the real hoist.app as a child process, against a real
// nginx on 127.0.0.1, with the telemetry going to a local collector, one sandbox per test.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/e2e/support/e2e_test_base.h"
#include "tests/support/real_servers.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace hoist::e2e {
namespace {

using Events = std::vector<ExpectedEvent>;

// The first list comes in by value and is extended in place, so the caller's lists stay as they
// were, and the result keeps the launch events ahead of the installation events.
Events concat(Events a, const Events &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The local socket a running hoist listens on for front requests: the temporary folder, named
// after the SHA-1 of the bundle's path.
std::string frontRequestSocket(const std::string &bundle) {
    // The buffer has room for the largest digest OpenSSL makes; EVP_Digest sets the size to the
    // bytes really used, 20 for SHA-1, and the loop below reads no further than that.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bundle.data(), bundle.size(), digest, &size, EVP_sha1(), nullptr);
    std::string name = "hoist-front-";
    // Twenty bytes become 40 lower-case hex digits, so the name is 52 characters long with its
    // 12-character prefix. A byte such as 0x0a must give "0a", not "a", or the name would differ
    // from the socket's.
    for (unsigned int i = 0; i < size; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        name += hex;
    }
    // An unset TMPDIR and an empty one both fall back to /tmp. The variable is read in the test
    // process, so the path is right only while hoist runs with the same value.
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

class InstallEndToEnd : public EndToEndTest {};

// Both runs share one sandbox, so what the first leaves behind makes the second a returning user.
// The two are told apart by their events: the _1st marks and newuser belong to the first run
// alone.
TEST_F(InstallEndToEnd, FreshUserInstallsLaunchesAndReportsThenSecondRunWithoutFirstMarks) {
    publishStandardServer();
    ExitStatus first = runOnce();
    ASSERT_TRUE(first.succeeded()) << first.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, sandbox->documentRoot() + "/cdn/HoistDemo.zip");
    // A fatal check, because the lines after it index the first start.
    ASSERT_EQ(sandbox->productStarts().size(), 1u);
    EXPECT_EQ(editionOf(sandbox->productStarts()[0]), "official");
    EXPECT_NE(sandbox->productStarts()[0].find(sandbox->installedProduct()), std::string::npos);
    EXPECT_FALSE(fs::exists(sandbox->downloadPath())) << "the archive is deleted after success";
    // The name is a hash of the path's bytes, so the path is resolved first: another spelling of
    // the same folder gives another name, and the check would pass without having looked at the
    // real socket.
    EXPECT_FALSE(fs::exists(frontRequestSocket(fs::canonical(sandbox->bundleDir()))))
        << "the front-request socket goes with the process";

    std::string why;
    auto firstEvents = sandbox->collector().events();
    EXPECT_TRUE(eventsMatch(firstEvents,
                            concat(launchEvents(true), installEvents(true, "official")),
                            "launchedinstallapp_1st", &why))
        << why;

    // The same user again, with the product removed so that no reinstall question comes.
    fs::remove_all(sandbox->installedProduct());
    ExitStatus second = runOnce();
    ASSERT_TRUE(second.succeeded()) << second.describe();
    auto secondEvents = sandbox->collector().events();
    // The collector keeps the events of both runs in one list. Dropping as many as the first run
    // had leaves the second run's: with 10 events before and 18 now, the last 8 are compared.
    secondEvents.erase(secondEvents.begin(), secondEvents.begin() + firstEvents.size());
    EXPECT_TRUE(eventsMatch(secondEvents,
                            concat(launchEvents(false), installEvents(false, "official")),
                            "launchedinstallapp", &why))
        << why;
    EXPECT_EQ(countNamed(firstEvents, "newuser"), 1);
    EXPECT_EQ(countNamed(secondEvents, "newuser"), 0);
}

// At ratio 100 the release edition must be picked, so the test can demand its archive, its start
// and its label without allowing for chance.
TEST_F(InstallEndToEnd, ReleaseEditionAtRatio100) {
    publishStandardServer(100);
    ExitStatus status = runOnce();
    ASSERT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, sandbox->documentRoot() + "/cdn/HoistDemo-r.zip");
    ASSERT_EQ(sandbox->productStarts().size(), 1u);
    EXPECT_EQ(editionOf(sandbox->productStarts()[0]), "release");
    // "HoistDemo.zip" does not occur within "HoistDemo-r.zip", so the search finds only requests
    // for the official archive, its side file HoistDemo.zip.md5 included.
    for (const auto &entry : sandbox->server().accessLog())
        EXPECT_EQ(entry.uri.find("HoistDemo.zip"), std::string::npos) << entry.uri;
    std::string why;
    EXPECT_TRUE(eventsMatch(sandbox->collector().events(),
                            concat(launchEvents(true), installEvents(true, "release")),
                            "launchedinstallapp_1st", &why))
        << why;
}

TEST_F(InstallEndToEnd, CdnAddressFailingThenPlainAddressSucceeds) {
    publishStandardServer();
    // With the cdn documents gone as well, the installed copy can only have come from the dl
    // folder.
    fs::remove_all(sandbox->documentRoot() + "/cdn");
    // Starting from the default configuration leaves the plain addresses as they were. Both CDN
    // keys are changed, so the outcome does not hang on which of them this machine's run reads.
    auto config = sandbox->defaultConfig();
    // A CDN that is down: nothing listens on the port.
    for (const char *key : {"inteldownloadcdn", "M1downloadcdn"})
        config[key] = platform::PlistValue("http://127.0.0.1:" + std::to_string(unusedPort()) +
                                           "/cdn/HoistDemo.zip");
    std::string error;
    ASSERT_TRUE(sandbox->writeConfig(config, &error)) << error;

    ExitStatus status = runOnce();
    ASSERT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, sandbox->documentRoot() + "/dl/HoistDemo.zip");
    auto events = sandbox->collector().events();
    // The move to the second address stays inside one download: one start, one result, and no
    // failure under either the first-run name or the later one.
    EXPECT_EQ(countNamed(events, "startdownload_1st"), 1) << describe(events);
    EXPECT_EQ(countNamed(events, "downloadfailed_1st") + countNamed(events, "downloadfailed"), 0)
        << describe(events);
    EXPECT_EQ(countNamed(events, "downloadresult_1st"), 1) << describe(events);
}

// A CDN that answers with a 302 to where the archive lies (lighttpd's mod_redirect in front of
// the sandbox's documents): the run follows it for the side file, the probe and the range.
TEST_F(InstallEndToEnd, ArchiveBehindARedirectInstalls) {
    HOIST_REQUIRE_PROGRAM(hoist::test::LIGHTTPD);
    publishStandardServer();
    hoist::test::ServerProcess lighttpd;
    hoist::test::TempDir lighttpdDir;
    std::string error;
    ASSERT_TRUE(
        hoist::test::start_lighttpd(&lighttpd, lighttpdDir.path(), sandbox->documentRoot(), &error))
        << error;
    auto config = sandbox->defaultConfig();
    // All four addresses go through the redirect. Were the plain ones left alone, a run that could
    // not follow the 302 might still succeed by falling back to them.
    for (const char *key : {"inteldownloadcdn", "M1downloadcdn", "inteldownload", "M1download"})
        config[key] = platform::PlistValue(lighttpd.url("/moved/cdn/HoistDemo.zip"));
    ASSERT_TRUE(sandbox->writeConfig(config, &error)) << error;

    ExitStatus status = runOnce();
    ASSERT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, sandbox->documentRoot() + "/cdn/HoistDemo.zip");
    auto events = sandbox->collector().events();
    EXPECT_EQ(countNamed(events, "downloadfailed_1st") + countNamed(events, "downloadfailed"), 0)
        << describe(events);
}

// A side file that names no usable digest: the archive is downloaded but never installed, and
// the result view shows -3001 with the link to the archive.
struct SideFileCase {
    // The name becomes the test's suffix, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char *name;
    std::string body;
};

class BadSideFile : public EndToEndTest, public ::testing::WithParamInterface<SideFileCase> {};

// The installer is started without waiting for its end, because the result is read from its window
// while it still runs.
TEST_P(BadSideFile, InstallsNothingAndShowsTheDigestFailure) {
    publishStandardServer();
    // The bad text replaces the side file in both folders, so a fallback from one address to the
    // other cannot find a good digest. It has to follow the publishing.
    for (const char *dir : {"cdn", "dl"})
        ASSERT_TRUE(
            sandbox->writeDocument(std::string(dir) + "/HoistDemo.zip.md5", GetParam().body));
    auto hoist = start();
    ASSERT_TRUE(hoist);
    Json::Value view = waitForResultCode(-3001, hoist.get());
    EXPECT_TRUE(DriverClient::outletVisible(view, "btnInstall"));
    EXPECT_FALSE(DriverClient::outletVisible(view, "ProgressDownloading"));
    EXPECT_NE(DriverClient::outlet(view, "TextInfo")["html"].asString().find("HoistDemo.zip"),
              std::string::npos)
        << "the failure text links to the archive";
    EXPECT_FALSE(fs::exists(sandbox->installedProduct()));
    EXPECT_TRUE(sandbox->productStarts().empty());
    EXPECT_TRUE(fs::exists(sandbox->downloadPath())) << "the downloaded archive is kept";
    // One predicate serves the wait and the verdict: the event may reach the collector later than
    // the view changes, and if it never comes, the failure prints the events that did.
    auto md5failed = [](const tools::RecordedEvent &event) {
        return event.name == "downloadresult_1st" && event.label == "md5failed";
    };
    auto events = waitForEvent(md5failed);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), md5failed)) << describe(events);
}

// The cases fail in different ways: a well-formed digest that is not the archive's, a line that
// two asterisks cut into three pieces, a page in place of a digest, and 1,048,576 bytes without a
// line break.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, BadSideFile,
    ::testing::Values(
        SideFileCase{"WrongDigest", "00000000000000000000000000000000 *HoistDemo-2.0.1.zip\n"},
        SideFileCase{"ThreePieces", "d41d8cd98f00b204e9800998ecf8427e *HoistDemo *2.0.1.zip\n"},
        SideFileCase{"ErrorPage", "<html><body>404 Not Found</body></html>\n"},
        SideFileCase{"MegabyteOfBinary", std::string(1 << 20, '\x7f')}),
    [](const auto &side) { return std::string(side.param.name); });

// The same version installed: the reinstall dialog, answered three ways.
struct DialogAnswer {
    // The button is both the outlet to click and the test's name; the flag says whether the
    // archive is expected to be downloaded again.
    const char *button;
    bool reinstalls;
};

class ReinstallDialog : public EndToEndTest, public ::testing::WithParamInterface<DialogAnswer> {};

// The product is put in place before the launch, since its presence brings up the dialog. The
// install answer lets the run end by itself; the other two return to the start screen, and the
// test must quit from there.
TEST_P(ReinstallDialog, AnswerDecidesTheRun) {
    publishStandardServer();
    std::string error;
    ASSERT_TRUE(sandbox->installProduct({}, &error)) << error;
    auto hoist = start();
    ASSERT_TRUE(hoist);
    Json::Value dialog = waitForWindow(DriverClient::hasDialog, "the reinstall dialog",
                                       std::chrono::seconds(60), hoist.get());
    EXPECT_NE(dialog["dialogs"][0]["labels"]["TextTitle"].asString().find(
                  "You have already installed Hoist Demo locally"),
              std::string::npos)
        << dialog.toStyledString();
    sandbox->driver().command(std::string("click ") + GetParam().button);
    if (!GetParam().reinstalls) {
        // Back on the start screen; quitting from there ends the installer.
        waitForWindow(
            [](const Json::Value &state) {
                // Both conditions are needed: the dialog must be gone and the start screen's
                // button back before the window is asked to close.
                return !DriverClient::hasDialog(state) &&
                       DriverClient::outletVisible(state, "btnInstall");
            },
            "the start screen", std::chrono::seconds(30), hoist.get());
        sandbox->driver().command("close");
        // Closing brings up a confirmation, and Yes can be pressed only once it is there.
        sandbox->driver().waitFor([](const Json::Value &state) { return !state["alerts"].empty(); },
                                  std::chrono::seconds(5));
        sandbox->driver().command("press Yes");
    }
    ExitStatus status = waitForExit(*hoist, std::chrono::seconds(60));
    EXPECT_TRUE(status.succeeded()) << status.describe();
    // The threshold lets a small request for the archive pass without counting as a download: 1
    // byte served gives false, the whole archive true.
    const bool downloaded = sandbox->server().bodyBytesServed("/cdn/HoistDemo.zip") > 1000;
    EXPECT_EQ(downloaded, GetParam().reinstalls);
    // Installing and starting each launch the product once, the latter from the copy already
    // there; closing launches nothing.
    EXPECT_EQ(sandbox->productStarts().size(),
              std::string(GetParam().button) == "btnClose" ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ReinstallDialog,
                         ::testing::Values(DialogAnswer{"btnInstall", true},
                                           DialogAnswer{"btnStart", false},
                                           DialogAnswer{"btnClose", false}),
                         [](const auto &answer) { return std::string(answer.param.button); });

}  // namespace
}  // namespace hoist::e2e
