// Install runs of the controller against a loopback server, in a sandbox per test: both start
// routes, the side file and version decisions, the download attempts, the digest check and
// the events of each path in order.

#include <gtest/gtest.h>

#include <filesystem>

#include "installer/shell/app_delegate.h"
#include "installer/widgets/hyperlink_text_field.h"
#include "platform/core/files.h"
#include "tests/pipeline/pipeline_fixtures.h"

namespace fs = std::filesystem;
using hoist::test::PipelineHarness;
using hoist::test::ServedFile;
using Events = std::vector<std::string>;

namespace {

// The elapsed seconds of a download are not fixed: "downloadsuccessed official_0" reads
// "downloadsuccessed official_<s>".
Events normalized(Events events) {
    // The blank at the end belongs to the action, so an event whose name merely begins alike is
    // left unchanged.
    const std::string action = "downloadsuccessed ";
    for (std::string &e : events) {
        // The last underscore separates the seconds: "downloadsuccessed release_12" becomes
        // "downloadsuccessed release_<s>". If anything but digits follows it, the event stays as
        // it is.
        size_t cut = e.rfind('_');
        if (e.rfind(action, 0) == 0 && cut != std::string::npos &&
            e.find_first_not_of("0123456789", cut + 1) == std::string::npos) {
            e = e.substr(0, cut) + "_<s>";
        }
    }
    return events;
}

// An event reads as action, blank, value; with an empty value the blank remains, as in "quit ".
// The list is compared as a whole, so an additional, missing or displaced event fails the test.
const Events kDownloadAndInstall = {
    "clickinstall ",
    "startdownload official",
    "downloadplatform intel",
    "downloadsuccessed official_<s>",
    "downloadresult successed",
    "preStartInstall ",
    "startInstall ",
    "installsuccessed official",
    "opencurinstallapp officialsuccessed",
    "launchedinstallapp officialsuccessed",
    "quit ",
};

// The run ends at the digest step: neither "downloadsuccessed" nor "preStartInstall" is sent,
// although the archive itself has arrived.
const Events kDownloadNoDigest = {
    "clickinstall ",     "startdownload official",   "downloadplatform intel",
    "comparemd5failed ", "downloadresult md5failed",
};

// The engine's probe asks for the archive's first 16 KiB: it fills nothing of the file.
bool isProbe(const std::string &request) {
    return request.find(" bytes=0-16383") != std::string::npos;
}

size_t countRequests(const PipelineHarness &h, const std::string &prefix) {
    size_t n = 0;
    for (const std::string &r : h.server.requests()) {
        n += r.rfind(prefix, 0) == 0 && !isProbe(r);
    }
    return n;
}

TEST(InstallRun, AfterLaunchDownloadsVerifiesInstallsAndStartsTheProduct) {
    PipelineHarness h;
    h.publish(h.product);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    // Comparing the whole list also proves that the exit was requested just once.
    EXPECT_EQ(h.exits, std::vector<int>{0});
    EXPECT_EQ(normalized(h.events()), kDownloadAndInstall);
    EXPECT_TRUE(fs::exists(h.appPath() + "/Contents/MacOS/HoistDemo"));
    EXPECT_FALSE(fs::exists(h.downloadPath())) << "the archive goes after a completed install";
    EXPECT_EQ(h.controller().m_nFinishedResult, 0);
    std::string log = h.logText();
    for (const char *line : {"begin install", "begin get md5 url:", "Applications has no installed",
                             "Installation zip download path", "download Failed:0",
                             "compare md5 Failed:0", "Installed APP is now running"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// Rows of the decision table that end without an installation.
TEST(InstallRun, WithoutTwoPiecesNothingIsInstalled) {
    struct Case {
        const char *name;
        ServedFile side;
    } cases[] = {
        {"no side file", {"", 404}},
        {"three pieces", {"0123 *a *b.zip"}},
        {"error page", {"<html>Internal error</html>", 500}},
        {"two spaces before the asterisk", {""}},
    };
    // Taken by reference and not const, because the last row gets its body only when the archive,
    // and with it the digest, exists.
    for (Case &c : cases) {
        PipelineHarness h;
        std::string zip = h.publish(h.product);
        if (std::string(c.name) == "two spaces before the asterisk") {
            std::string side = hoist::test::sideFileFor(zip, "HoistDemo-2.0.1.zip");
            // Turns "<md5> *HoistDemo-2.0.1.zip" into the same line with two blanks before the
            // asterisk. The digest itself is right, so only the form of the line can cause the
            // failure.
            c.side.body = side.insert(side.find(" *"), " ");
        }
        // Comes after publish, whose valid side file it replaces.
        h.server.put("/cdn/HoistDemo.zip.md5", c.side);
        h.createController();
        h.startAfterLaunch();
        // These runs end without closing the installer, so the test waits for the end of the run
        // and not for an exit.
        ASSERT_TRUE(h.waitForRunEnd()) << c.name;
        EXPECT_EQ(h.events(), kDownloadNoDigest) << c.name;
        // The same code as for a digest that does not match; the events and the fields tell the
        // two cases apart.
        EXPECT_EQ(h.controller().m_nFinishedResult, -3001) << c.name;
        EXPECT_FALSE(fs::exists(h.appPath())) << c.name;
        EXPECT_TRUE(h.exits.empty()) << c.name;
        EXPECT_FALSE(h.controller().btnInstall->isHidden()) << "result view: " << c.name;
    }
}

TEST(InstallRun, ASideFileWithAByteOrderMarkIsRead) {
    PipelineHarness h;
    std::string zip = h.publish(h.product);
    // The three bytes are the UTF-8 byte order mark. Left in place they would count as the start
    // of the digest, and the comparison would fail for an intact archive.
    h.server.put("/cdn/HoistDemo.zip.md5",
                 {"\xEF\xBB\xBF" + hoist::test::sideFileFor(zip, "HoistDemo-2.0.1.zip")});
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    EXPECT_EQ(normalized(h.events()), kDownloadAndInstall);
    EXPECT_EQ(h.controller().m_nFinishedResult, 0);
}

TEST(InstallRun, AKeptArchiveIsVerifiedAgainWithoutDownloading) {
    PipelineHarness h;
    std::string zip = h.publish(h.product);
    // Only the side file is taken away; the archive is still served, so the first run downloads it
    // completely and then has nothing to check it against.
    h.server.put("/cdn/HoistDemo.zip.md5", {"", 404});
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForRunEnd());
    // A missing side file says nothing against the archive, so the flag stays false and the file
    // is kept. After a digest that differs, the flag is true.
    EXPECT_FALSE(h.controller().m_bReInstallDownlod) << "kept for the next check";
    ASSERT_TRUE(fs::exists(h.downloadPath()));
    // The count after the first run is the baseline: if the second run sent even one range
    // request, the comparison below would fail.
    size_t fetched = countRequests(h, "GET /cdn/HoistDemo.zip bytes=");

    h.server.put("/cdn/HoistDemo.zip.md5",  // the side file is back
                 {hoist::test::sideFileFor(zip, "HoistDemo-2.0.1.zip")});
    // The second run starts from the button of the result view, in the same controller, so the
    // fields left by the first run decide what it does.
    h.controller().btnInstall->click();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    EXPECT_EQ(countRequests(h, "GET /cdn/HoistDemo.zip bytes="), fetched) << "no second download";
    EXPECT_TRUE(fs::exists(h.appPath()));
}

TEST(InstallRun, ABadDigestInstallsNothingAndTheNextRunDownloadsAfresh) {
    PipelineHarness h;
    h.publish(h.product);
    // Well formed, with 32 hexadecimal digits and one file name, so it passes the check of the
    // form and fails only in the comparison with the archive's own digest.
    h.server.put("/cdn/HoistDemo.zip.md5",
                 {"0123456789abcdef0123456789abcdef *HoistDemo-2.0.1.zip"});
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForRunEnd());
    EXPECT_EQ(h.controller().m_nFinishedResult, -3001);
    // Together the two flags distrust the archive: it no longer counts as downloaded, and the next
    // run has to fetch it again.
    EXPECT_TRUE(h.controller().m_bReInstallDownlod);
    EXPECT_FALSE(h.controller().m_bFinishedDownlod);
    EXPECT_FALSE(fs::exists(h.appPath()));
    EXPECT_NE(h.logText().find("compare md5 Failed:1"), std::string::npos);

    // Publishing again restores the right side file; otherwise the second run would fail just like
    // the first.
    h.publish(h.product);
    h.controller().btnInstall->click();
    ASSERT_TRUE(h.waitForExit());
    // The log line shows that the rejected archive was removed first, so the new download does not
    // resume from its bytes.
    EXPECT_NE(h.logText().find("Remove previous installation zip"), std::string::npos);
    EXPECT_TRUE(fs::exists(h.appPath()));
}

TEST(InstallRun, EqualVersionsAskTheReinstallDialog) {
    struct Case {
        // What the dialog returns: 1 goes on with the download, -1002 opens the installed product
        // instead, and 0 gives up, leaving "clickinstall " as the only event.
        int answer;
        Events events;
        bool downloads;
    } cases[] = {
        {1, kDownloadAndInstall, true},
        {-1002, {"clickinstall ", "startdownload ", "openpreinstallapp 1"}, false},
        {0, {"clickinstall "}, false},
    };
    for (const Case &c : cases) {
        PipelineHarness h;
        hoist::test::ProductRelease installed = h.product;
        // The side file names version 2.0.1. That the dialog appears shows that the addition "
        // (77)" does not count in the comparison.
        installed.version = "2.0.1 (77)";
        h.installEarlier(installed);
        h.publish(h.product);  // side file "<md5> *HoistDemo-2.0.1.zip"
        h.createController();
        // The answer must be in place before the start, because the dialog is asked for during the
        // run.
        h.answerReinstallDialog(c.answer);
        h.startAfterLaunch();
        if (c.downloads) {
            ASSERT_TRUE(h.waitForExit()) << c.answer;
        } else {
            ASSERT_TRUE(h.waitForRunEnd()) << c.answer;
            // The view is waited for separately, as it may change only after the run has ended.
            EXPECT_TRUE(h.waitFor([&] { return !h.controller().btnInstall->isHidden(); }));
            EXPECT_TRUE(h.controller().ProgressDownloading->isHidden()) << "start view";
        }
        EXPECT_EQ(h.reinstallDialogs, 1) << c.answer;
        EXPECT_EQ(normalized(h.events()), c.events) << c.answer;
        // The two prefixes cover a plain and a range request for the archive but leave out the
        // side file, which is read in all three cases to learn the version on offer.
        EXPECT_EQ(countRequests(h, "GET /cdn/HoistDemo.zip ") > 0 ||
                      countRequests(h, "GET /cdn/HoistDemo.zip bytes") > 0,
                  c.downloads)
            << c.answer;
    }
}

TEST(InstallRun, DifferentOrMissingInstalledVersionsDownloadWithoutAsking) {
    // "2.0" is the beginning of "2.0.1", so comparing only the beginnings would wrongly find the
    // versions equal. The empty string stands for an installed product without a version.
    for (const char *version : {"2.0", "1.9.9", ""}) {
        PipelineHarness h;
        hoist::test::ProductRelease installed = h.product;
        installed.version = version;
        h.installEarlier(installed);
        // Removes the key altogether, so that the last case tests a missing version and not an
        // empty one.
        if (std::string(version).empty()) {
            auto info = platform::readPlistDictionary(h.appPath() + "/Contents/Info.plist");
            info->erase("ProductVersion");
            platform::writePlistXmlAtomically(h.appPath() + "/Contents/Info.plist", *info);
        }
        h.publish(h.product);
        h.createController();
        // Should the dialog appear after all, 0 ends the run without an installation, and the wait
        // for the exit fails.
        h.answerReinstallDialog(0);
        h.startAfterLaunch();
        ASSERT_TRUE(h.waitForExit()) << version;
        EXPECT_EQ(h.reinstallDialogs, 0) << version;
        EXPECT_EQ(normalized(h.events()), kDownloadAndInstall) << version;
        EXPECT_NE(h.logText().find("get version in md5value != version in installed"),
                  std::string::npos);
    }
}

// The release edition is chosen when the ratio lies between 1 and 100 and the draw is not above
// it: with 50, a draw of 50 gives release and 51 official. For 0, 101 and -5 the log line ends
// after the ratio, without a draw. A ratio written as a string counts like a number.
TEST(WebConfig, TheRatioAndTheDrawChooseTheEdition) {
    struct Case {
        const char *body;
        uint32_t draw;
        bool release;
        const char *logLine;
    } cases[] = {
        {R"({"installConfig": {"install_B_ratio": 0}})", 0, false, "install_B_ratio:0\n"},
        {R"({"installConfig": {"install_B_ratio": 101}})", 0, false, "install_B_ratio:101\n"},
        {R"({"installConfig": {"install_B_ratio": -5}})", 0, false, "install_B_ratio:-5\n"},
        {R"({"installConfig": {"install_B_ratio": 1}})", 1, true, "install_B_ratio:1, nRand:1"},
        {R"({"installConfig": {"install_B_ratio": 1}})", 2, false, "install_B_ratio:1, nRand:2"},
        {R"({"installConfig": {"install_B_ratio": 50}})", 50, true, "install_B_ratio:50, nRand:50"},
        {R"({"installConfig": {"install_B_ratio": 50}})", 51, false, "nRand:51"},
        {R"({"installConfig": {"install_B_ratio": 100}})", 100, true, "nRand:100"},
        {R"({"installConfig": {"install_B_ratio": "30"}})", 30, true,
         "install_B_ratio:30, nRand:30"},
        {"not json", 0, false, "Error parsing JSON data: "},
    };
    for (const Case &c : cases) {
        PipelineHarness h;
        h.server.put("/config/install.json", {c.body});
        h.random.value = c.draw;
        h.createController();
        // Starts from the opposite of the expected value, so a call that leaves the flag alone
        // fails the row. For the text that is not JSON this proves that the flag is reset to
        // false.
        h.controller().m_bDownloadRelease = !c.release;
        h.controller().downloadWebConfig();
        EXPECT_EQ(h.controller().m_bDownloadRelease, c.release) << c.body << " " << c.draw;
        EXPECT_NE(h.logText().find(c.logLine), std::string::npos) << c.body << "\n" << h.logText();
    }
}

TEST(InstallRun, ReleaseEditionFetchesTheReleaseArchive) {
    PipelineHarness h;
    // Only the release archive gets published under this name.
    h.publish(h.product, "HoistDemo-r.zip");
    h.server.put("/config/install.json", {R"({"installConfig": {"install_B_ratio": 100}})"});
    // The highest draw that a ratio of 100 still accepts.
    h.random.value = 100;
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    EXPECT_TRUE(h.controller().m_bDownloadRelease);
    EXPECT_EQ(countRequests(h, "GET /cdn/HoistDemo-r.zip.md5"), 1u);
    // This prefix covers the official archive and its side file, but not "HoistDemo-r.zip", which
    // differs right after "HoistDemo".
    EXPECT_EQ(countRequests(h, "GET /cdn/HoistDemo.zip"), 0u);
    Events events = normalized(h.events());
    EXPECT_EQ(events[1], "startdownload release");
    EXPECT_EQ(events[3], "downloadsuccessed release_<s>");
    EXPECT_NE(h.logText().find("data/hoist/HoistDemo-r.zip"), std::string::npos);
}

TEST(InstallRun, OldSystemAddressesAreNeverSwitchedToRelease) {
    PipelineHarness h;
    h.publish(h.product);
    h.createController();
    h.controller().m_bDownloadOld = true;
    h.controller().m_bDownloadRelease = true;
    // Starts through the button's handler, because startAfterLaunch first reads the web
    // configuration, which sets m_bDownloadRelease itself and would undo the value given here.
    h.controller().btnInstallClick();
    ASSERT_TRUE(h.waitForExit());
    EXPECT_EQ(countRequests(h, "GET /cdn/HoistDemo-r.zip"), 0u);
    EXPECT_GT(countRequests(h, "GET /cdn/HoistDemo.zip.md5"), 0u);
}

TEST(InstallRun, CdnFailsAndThePlainAddressResumesThePartialFile) {
    PipelineHarness h;
    std::string zip = h.publish(h.product);
    ServedFile dropping{zip};
    dropping.dropRangedAt = static_cast<int64_t>(zip.size() / 2);
    h.server.put("/cdn/HoistDemo.zip", dropping);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    EXPECT_EQ(normalized(h.events()), kDownloadAndInstall) << "one startdownload, no failure";
    std::vector<std::string> plain;
    for (const std::string &r : h.server.requests()) {
        if (r.rfind("GET /dl/HoistDemo.zip bytes=", 0) == 0 && !isProbe(r)) {
            plain.push_back(r);
        }
    }
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], "GET /dl/HoistDemo.zip bytes=" + std::to_string(zip.size() / 2) + "-" +
                            std::to_string(zip.size() - 1))
        << "the second attempt goes on where the first stopped";
    EXPECT_EQ(countRequests(h, "GET /dl/HoistDemo.zip.md5"), 1u)
        << "each attempt reads its side file";
}

// The run's thread fills a value of its own; the controller's fields change only when the
// run's last step begins on the main thread. A result view shown meanwhile (the N key reaches
// it) reads the previous run's code and folder.
TEST(InstallRun, ViewsShownDuringARunReadThePreviousRunsValues) {
    PipelineHarness h;
    std::string zip = h.publish(h.product);
    // The delay of two seconds leaves time to look at the controller while the archive is still on
    // its way.
    h.server.put("/cdn/HoistDemo.zip", {zip, 200, std::chrono::seconds(2)});  // keeps it running
    hoist::AppDelegate &app = h.createController();
    // Stands in for the outcome of an earlier run. The values differ from those this run will
    // produce, so a field written too early would show.
    app.m_nFinishedResult = -1006;
    app.m_desDMGDirPath = "/earlier/folder";
    h.startAfterLaunch();
    // The event marks a point inside the run: it has begun and chosen its edition, but has no
    // result yet.
    ASSERT_TRUE(h.waitFor([&] { return h.sent("startdownload official"); }));
    ASSERT_TRUE(app.m_bRunActive) << "the archive's answer is still on its way";
    // Draws the view in the middle of the run, on the main thread, from the controller's fields.
    app.updateUI();
    EXPECT_TRUE(app.TextInfo->stringValue().contains("(-1006)"))
        << app.TextInfo->stringValue().toStdString();
    EXPECT_EQ(app.m_desDMGDirPath, "/earlier/folder");
    EXPECT_TRUE(app.m_desDMGPath.empty());

    ASSERT_TRUE(h.waitForExit()) << h.logText();
    // Only now, after the run's last step, do the fields hold this run's code, folder and archive
    // path.
    EXPECT_EQ(app.m_nFinishedResult, 0);
    EXPECT_EQ(app.m_desDMGDirPath, h.root.path() + "/data/hoist");
    EXPECT_EQ(app.m_desDMGPath, h.downloadPath());
    EXPECT_FALSE(app.m_bReInstallDownlod);
}

TEST(InstallRun, DownloadPartsSplitsBothAttemptsIntoThatManyRanges) {
    PipelineHarness h;
    std::string zip = h.publish(h.product);
    // The CDN's answers break off at the archive's middle: the first two of four ranges
    // complete, the last two end without a byte.
    ServedFile dropping{zip};
    dropping.dropRangedAt = static_cast<int64_t>(zip.size() / 2);
    h.server.put("/cdn/HoistDemo.zip", dropping);
    platform::PlistDictionary config = h.config();
    config["downloadParts"] = 4;
    h.createController();
    h.controller().dictRead = hoist::InstallerConfig(config);
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    EXPECT_EQ(normalized(h.events()), kDownloadAndInstall);
    size_t cdn = 0, plain = 0;
    for (const std::string &r : h.server.requests()) {
        cdn += r.rfind("GET /cdn/HoistDemo.zip bytes=", 0) == 0 && !isProbe(r) ? 1 : 0;
        plain += r.rfind("GET /dl/HoistDemo.zip bytes=", 0) == 0 && !isProbe(r) ? 1 : 0;
    }
    EXPECT_EQ(cdn, 4u + 2 * 3) << "one request per range, each broken one retried three times";
    EXPECT_EQ(plain, 2u) << "the plain address resumes the two ranges the CDN left";
}

TEST(InstallRun, BothAttemptsFailingReportTheSecondCode) {
    PipelineHarness h;
    h.publish(h.product);
    platform::PlistDictionary config = h.config();
    h.createController();
    // The CDN refuses connections; the plain address has no archive.
    h.controller().dictRead = hoist::InstallerConfig([&] {
        // Only the CDN address is changed; the plain one still leads to the test server, so the
        // two attempts fail for different reasons.
        config["inteldownloadcdn"] = std::string("http://127.0.0.1:1/cdn/HoistDemo.zip");
        return config;
    }());
    // Has to follow publish, which put the archive there.
    h.server.remove("/dl/HoistDemo.zip");
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForRunEnd());
    // The code is taken from the controller and not fixed here; the event list below then requires
    // "downloadfailed" to carry the same number.
    int32_t code = h.controller().m_nFinishedResult;
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 7) << "the CDN's connection failure is not the code reported";
    // The failure of the first attempt leaves no event of its own: one "startdownload" and one
    // "downloadfailed" stand for both attempts.
    EXPECT_EQ(h.events(),
              (Events{"clickinstall ", "startdownload official", "downloadplatform intel",
                      "downloadfailed " + std::to_string(code), "downloadresult failed"}));
    EXPECT_FALSE(h.controller().m_bFinishedDownlod);
}

// An attempt whose key names no archive file fails at once: no side-file request, and the
// support folder (which the download path would otherwise be) is left alone.
TEST(InstallRun, AnAttemptWithoutAnArchiveFileNameFailsAtOnce) {
    struct Case {
        const char *name;
        const char *cdn;    // nullptr: no key; a path: on the test server
        const char *plain;  // the same
        bool installs;
    } cases[] = {
        {"no CDN key", nullptr, "/dl/HoistDemo.zip", true},
        {"CDN ending in a slash", "/cdn/", "/dl/HoistDemo.zip", true},
        {"neither key", nullptr, nullptr, false},
        {"both empty", "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PipelineHarness h;
        h.publish(h.product);
        platform::PlistDictionary config = h.config();
        // Sets one address of the configuration. The key is erased first, so nullptr leaves it
        // missing; a path starting with "/" becomes an address on the test server, and other text,
        // here the empty string, is entered as it is.
        auto address = [&](const char *key, const char *path) {
            config.erase(key);
            if (path != nullptr)
                config[key] = std::string(*path == '/' ? h.server.url(path) : path);
        };
        address("inteldownloadcdn", c.cdn);
        address("inteldownload", c.plain);
        h.createController();
        h.controller().dictRead = hoist::InstallerConfig(config);
        // A file in the support folder that has nothing to do with the archive. If the folder
        // itself were taken for an old archive and removed, this file would go with it.
        const std::string kept = h.root.write("data/hoist/cyclescroll/page1.png", "png");
        h.startAfterLaunch();
        if (c.installs) {
            ASSERT_TRUE(h.waitForExit()) << h.logText();
            EXPECT_EQ(normalized(h.events()), kDownloadAndInstall);
        } else {
            ASSERT_TRUE(h.waitForRunEnd()) << h.logText();
            // Without a usable name in either key, the run ends with the code of that failure,
            // before any transfer.
            EXPECT_EQ(h.controller().m_nFinishedResult, -1031);
            EXPECT_EQ(h.events(),
                      (Events{"clickinstall ", "startdownload official", "downloadplatform intel",
                              "downloadfailed -1031", "downloadresult failed"}));
            EXPECT_EQ(h.controller().m_desDMGDirPath, h.root.path() + "/data/hoist");
        }
        const std::string log = h.logText();
        // Holds for the address "/cdn/" as well: although it leads to the server, it is not
        // requested.
        EXPECT_EQ(countRequests(h, "GET /cdn/"), 0u);
        EXPECT_NE(log.find("No archive file name under inteldownloadcdn"), std::string::npos);
        size_t sideFileAttempts = 0;
        // Counts how often the log line occurs, searching on from one character past each find.
        // One occurrence belongs to the plain address; the CDN attempt adds none.
        for (size_t at = log.find("begin get md5 url:"); at != std::string::npos;
             at = log.find("begin get md5 url:", at + 1))
            ++sideFileAttempts;
        EXPECT_EQ(sideFileAttempts, c.installs ? 1u : 0u);
        EXPECT_EQ(log.find("Remove previous installation zip"), std::string::npos);
        EXPECT_TRUE(fs::exists(kept));
    }
}

TEST(InstallRun, TheWebConfigurationTimeOutStartsTheOfficialRun) {
    PipelineHarness h;
    h.publish(h.product);
    // The answer takes five seconds, longer than the request waits, and its ratio of 100 would
    // choose release for any draw up to 100.
    h.server.put("/config/install.json",
                 {R"({"installConfig": {"install_B_ratio": 100}})", 200, std::chrono::seconds(5)});
    h.createController();
    // Taken before the start, so that the measured time includes the whole wait for the
    // configuration.
    auto started = std::chrono::steady_clock::now();
    h.startAfterLaunch();
    // "clickinstall " is the first event of a run, so its arrival shows that the wait for the
    // configuration is over.
    ASSERT_TRUE(h.waitFor([&] { return h.sent("clickinstall "); }));
    // The request gives up after its 3 seconds; had it waited for the answer, the ratio of
    // 100 would have chosen the release archive.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    ASSERT_TRUE(h.waitForExit());
    EXPECT_FALSE(h.controller().m_bDownloadRelease);
    EXPECT_EQ(normalized(h.events()), kDownloadAndInstall);
}

}  // namespace
