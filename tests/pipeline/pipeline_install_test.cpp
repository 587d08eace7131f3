// Installation into the Applications folder: the privilege routes, the product-running
// alert, the unpacking tool's failures, launch and wait, and the archive ready at once.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <regex>

#include "installer/pipeline/staging.h"
#include "installer/shell/app_delegate.h"
#include "installer/shell/tally_bridge.h"
#include "platform/core/admin_shell.h"
#include "platform/core/files.h"
#include "platform/core/running_applications.h"
#include "platform/core/task.h"
#include "platform/core/workspace.h"
#include "platform/ui/alerts.h"
#include "tests/pipeline/pipeline_fixtures.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using hoist::test::PipelineHarness;
using Events = std::vector<std::string>;

namespace {

// From the download's end: what installDmg sends after a successful run.
Events tail(const Events &events, const std::string &from = "downloadresult successed") {
    // Only the first match counts, so with two runs in one log the events after the first run's
    // marker come back, the second run's included. A missing marker gives an empty list, which
    // then fails the comparison with the expected events.
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] == from) {
            return Events(events.begin() + static_cast<long>(i) + 1, events.end());
        }
    }
    return {};
}

// Events read "action label", so an event without a label keeps its trailing space, as in "quit ".
// The list starts at "preStartInstall ", the first event after the download, and other tests
// append it whole to whatever precedes a successful attempt.
const Events kInstalledAndRunning = {
    "preStartInstall ",
    "startInstall ",
    "installsuccessed official",
    "opencurinstallapp officialsuccessed",
    "launchedinstallapp officialsuccessed",
    "quit ",
};

// A task runner that answers every tool run with a fixed result.
class AnsweringRunner : public platform::TaskRunner {
  public:
    // Registers itself for the whole process, so the object must outlive the run that uses it. The
    // tests declare it after the harness, which means it is destroyed first. Only one can be
    // active at a time, since a second would replace the first.
    explicit AnsweringRunner(platform::TaskResult answer) : answer_(std::move(answer)) {
        platform::setTaskRunner(this);
    }
    ~AnsweringRunner() override { platform::setTaskRunner(nullptr); }
    platform::TaskResult run(const std::string &, const std::vector<std::string> &) override {
        return answer_;
    }

  private:
    platform::TaskResult answer_;
};

// The whole administrator route on an update: an earlier copy is in place, the folder counts as
// unwritable, and each shell text is compared with what the pipeline's own builder functions give
// for the same paths.
TEST(Installation, UnwritableApplicationsGoesThroughTheAdministratorShell) {
    PipelineHarness h;
    h.installEarlier(h.product);
    hoist::test::ProductRelease newer = h.product;
    newer.version = "2.1.0";
    h.publish(newer);
    h.writable = false;
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    EXPECT_EQ(tail(h.events()), kInstalledAndRunning);
    // Staging (root's copy of the archive), unpacking, the exchange, quarantine removal.
    ASSERT_EQ(h.admin.texts.size(), 4u);
    std::smatch found;
    // The staging folder's name ends in eight hex digits that the test does not know beforehand,
    // so it is read out of the first shell text. The match starts with the slash and can be
    // appended to the Applications path as it is.
    ASSERT_TRUE(std::regex_search(h.admin.texts[0], found,
                                  std::regex("/\\.hoist-staging-Hoist Demo-[0-9a-f]{8}")));
    const std::string staging = h.applications() + found.str();
    EXPECT_EQ(h.admin.texts[0],
              hoist::staging_shell_text({}, h.appPath(), h.downloadPath(), staging));
    EXPECT_EQ(h.admin.texts[1], hoist::unpack_shell_text(staging));
    EXPECT_EQ(h.admin.texts[2],
              hoist::swap_shell_text(staging + "/Hoist Demo.app", h.appPath(), staging));
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The rest of the find command is left open.
    EXPECT_EQ(
        h.admin.texts[3].rfind("/usr/bin/find " + platform::shellQuote(h.appPath()) + " -exec", 0),
        0u);
    EXPECT_EQ(h.installedVersion(), "2.1.0");
    EXPECT_TRUE(h.stagingLeftovers().empty());
    EXPECT_NE(h.logText().find("App removed successfully"), std::string::npos);
    EXPECT_NE(h.logText().find("shell installdmg successfully"), std::string::npos);
}

// Each administrator step refused in turn: the earlier copy stays whole, no staging folder
// stays behind, and the archive waits for the next attempt.
TEST(Installation, RefusedAdministratorStepsFail) {
    // The code depends on the earlier copy as well as on the step. A refused exchange gives -3006
    // when there is a copy to replace and -3007 when there is none, while a refused staging or
    // unpacking gives -3007.
    struct Case {
        bool earlierCopy;
        int refused;  // 0 staging, 1 unpacking, 2 the exchange
        int32_t code;
    } cases[] = {
        {true, 0, -3007}, {true, 1, -3007}, {true, 2, -3006}, {false, 0, -3007}, {false, 2, -3007}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.earlierCopy << " " << c.refused);
        PipelineHarness h;
        if (c.earlierCopy) {
            hoist::test::ProductRelease old = h.product;
            old.version = "1.0.0";
            h.installEarlier(old);
        }
        h.publish(h.product);
        h.writable = false;
        // Only the call with this index is refused; the others really run through /bin/sh. With 2,
        // for instance, staging and unpacking have happened on disk before the exchange is turned
        // down, so there is a real folder to clean up.
        h.admin.refuseNumber = c.refused;
        h.createController();
        h.startAfterLaunch();
        ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == c.code; }));
        // The result code is awaited first, then the install button's return, before events and
        // folders are read. The outcome of this second wait is not checked, so a time-out shows
        // only through the expectations that follow.
        h.waitFor([&] { return !h.controller().btnInstall->isHidden(); });
        // On this route the shell's refusal text is sent before the code. The failed exchange in a
        // writable folder, tested further down, sends the two the other way round.
        EXPECT_EQ(tail(h.events()), (Events{"preStartInstall ", "startInstall ",
                                            "installfailedinfo Request dismissed",
                                            "installfailed " + std::to_string(c.code)}));
        EXPECT_TRUE(h.exits.empty());
        EXPECT_EQ(h.installedVersion(), c.earlierCopy ? "1.0.0" : "");
        EXPECT_TRUE(h.stagingLeftovers().empty());
        EXPECT_TRUE(fs::exists(h.downloadPath())) << "the archive stays for the next attempt";
        EXPECT_TRUE(h.controller().m_bFinishedDownlod);
    }
}

// A tmpfs of `kib` KiB mounted over `path` for the scope; mounted() is false when this process
// may not mount (not root).
class ScopedTmpfs {
  public:
    ScopedTmpfs(std::string path, uint64_t kib) : path_(std::move(path)) {
        // The size option takes KiB with a "k" suffix: 16 << 10 gives "size=16384k", which is 16
        // MiB.
        const std::string size = "size=" + std::to_string(kib) + "k";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~ScopedTmpfs() {
        // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree at
        // once even if something still has it open, so the harness, destroyed afterwards, can
        // clear its sandbox.
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

// An earlier copy that is a mount point cannot be renamed away (EBUSY), even by root, so the
// exchange fails in a writable Applications folder and the earlier copy stays whole.
TEST(Installation, AnEarlierCopyThatCannotBeRemovedFails) {
    PipelineHarness h;
    // The mount point has to exist before the mount, and the earlier copy has to be unpacked after
    // it. Files written before would be hidden under the tmpfs.
    fs::create_directories(h.appPath());
    // A mount point cannot be removed; room for the product of a sanitizer build too.
    ScopedTmpfs mount(h.appPath(), 16 << 10);
    if (!mount.mounted()) {
        GTEST_SKIP() << "mounting a file system needs root";
    }
    hoist::test::ProductRelease old = h.product;
    old.version = "1.0.0";
    h.installEarlier(old);
    h.publish(h.product);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3003; }));
    h.waitFor([&] { return !h.controller().btnInstall->isHidden(); });
    // The info event carries the errno value of the failed rename as a number, and it follows the
    // failure code.
    EXPECT_EQ(tail(h.events()), (Events{"preStartInstall ", "startInstall ", "installfailed -3003",
                                        "installfailedinfo " + std::to_string(EBUSY)}));
    EXPECT_NE(h.logText().find("Failed to Delete existing app in Applications"), std::string::npos);
    EXPECT_TRUE(h.exits.empty());
    EXPECT_EQ(h.installedVersion(), "1.0.0") << "the earlier copy is whole";
    EXPECT_TRUE(h.stagingLeftovers().empty());
    EXPECT_TRUE(fs::exists(h.downloadPath())) << "the archive stays for the next attempt";
}

// A full Applications disk (a small tmpfs): the new copy cannot be unpacked whole, so it is
// not installed, and the earlier copy stays whole on both routes.
TEST(Installation, AFullDiskKeepsTheEarlierCopyWhole) {
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "administrator");
        PipelineHarness h;
        // Room for the earlier copy (whatever the build makes of the product) and half a MiB.
        uint64_t productBytes = 0;
        // Estimates what the product takes up in 4096-byte pages. A file of 5000 bytes counts as 2
        // pages (8192 bytes), one of exactly 4096 bytes also as 2, and anything that is not a
        // regular file as one page, so the sum errs on the large side.
        for (const auto &file : fs::recursive_directory_iterator(HOIST_DEMO_BUNDLE_DIR)) {
            productBytes += file.is_regular_file() ? (file.file_size() / 4096 + 1) * 4096 : 4096;
        }
        ScopedTmpfs mount(h.applications(), productBytes / 1024 + 512);
        if (!mount.mounted()) {
            GTEST_SKIP() << "mounting a file system needs root";
        }
        hoist::test::ProductRelease old = h.product;
        old.version = "2.0.0";
        h.installEarlier(old);
        // Taken after the mount and the unpacking, so it describes the copy on the small disk.
        // Comparing the full listing also catches a single changed or missing file, which the
        // version alone would not show.
        const std::string before = hoist::test::treeListing(h.appPath());
        hoist::test::ProductRelease big = h.product;
        // 2 << 20 is 2 MiB, four times the 512 KiB left spare. Because the padding does not
        // compress, the archive is as large too, so a copy of it into the staging folder needs
        // more than the spare room as well.
        big.paddingBytes = 2 << 20;
        h.publish(big);
        h.writable = writable;
        h.createController();
        h.startAfterLaunch();
        const int32_t code = writable ? -3002 : -3007;
        ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == code; }))
            << h.logText();
        h.waitFor([&] { return !h.controller().btnInstall->isHidden(); });
        EXPECT_EQ(hoist::test::treeListing(h.appPath()), before);
        EXPECT_TRUE(h.stagingLeftovers().empty());
        EXPECT_TRUE(fs::exists(h.downloadPath()));
        EXPECT_TRUE(h.exits.empty());
    }
}

// What a killed installation left: a half-unpacked staging folder goes; an earlier copy that
// was between the two renames of a swap comes back before anything else happens.
TEST(Installation, AKilledRunsStagingFolderIsRemovedAtTheNextRun) {
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "administrator");
        PipelineHarness h;
        // Only a path is made here; the half-unpacked bundle is created below it by hand. It has
        // no Info.plist, and it must be deleted, never taken for an installation.
        const std::string half = hoist::new_staging_path(h.applications(), "Hoist Demo");
        fs::create_directories(half + "/Hoist Demo.app/Contents/MacOS");
        const std::string interrupted = hoist::new_staging_path(h.applications(), "Hoist Demo");
        hoist::test::ProductRelease old = h.product;
        old.version = "2.0.0";
        hoist::test::stageProduct(old, interrupted);
        // Leaves the state after the first rename of a swap: nothing at the application's path,
        // and the old bundle inside the staging folder under the name for the previous copy.
        // Recovery must move it back before that folder is deleted.
        fs::rename(interrupted + "/Hoist Demo.app", interrupted + "/" + hoist::kPreviousCopyName);
        h.publish(h.product);
        h.writable = writable;
        // The unpacking fails, so what is left to see is the clean-up alone.
        h.admin.refuseNumber = 1;
        // Both ways of failing are set up in each round, one per route: the runner answers for the
        // unpacking tool in a writable folder, and the refusal of call 1 stops the administrator's
        // unpacking after the staging call has run.
        AnsweringRunner runner({false, -1, 0, "", "no unzip"});
        h.createController();
        h.startAfterLaunch();
        // The two routes end with different codes, so any result other than 0 counts as the end of
        // the run.
        ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult != 0; }));
        h.waitFor([&] { return !h.controller().btnInstall->isHidden(); });
        // The server offers 2.0.1, so finding 2.0.0 shows that the interrupted copy was brought
        // back and not that the new one was installed.
        EXPECT_EQ(h.installedVersion(), "2.0.0");
        EXPECT_TRUE(h.stagingLeftovers().empty());
    }
}

TEST(Installation, TheInstallButtonInstallsAReadyArchiveAtOnce) {
    PipelineHarness h;
    h.publish(h.product);
    h.writable = false;
    // Refusing the staging call ends the first run after a complete download, which leaves a
    // checked archive on disk for the button to use.
    h.admin.refuseNumber = 0;
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3007; }));
    size_t requests = h.server.requests().size();

    // The second run takes the direct route. The request count was noted before the click, so even
    // a single new request, for the side file or the configuration, would make the comparison
    // fail.
    h.writable = true;
    h.controller().btnInstall->click();
    ASSERT_TRUE(h.waitForExit());
    EXPECT_EQ(h.server.requests().size(), requests) << "nothing downloaded again";
    // The click is followed by "preStartInstall -2000", which marks the start from a ready
    // archive; the usual sequence with its own "preStartInstall " comes after it.
    Events expected = {"clickinstall ", "preStartInstall -2000"};
    expected.insert(expected.end(), kInstalledAndRunning.begin(), kInstalledAndRunning.end());
    EXPECT_EQ(tail(h.events(), "installfailed -3007"), expected);
    EXPECT_FALSE(fs::exists(h.downloadPath()));
}

TEST(Installation, TheUnpackingToolsComplaintsFail) {
    // Any result but a plain success fails with -3002: exit code 1 with only a warning, exit code
    // 9 without a word, and an end by signal 9, where the exit code is -1.
    struct Case {
        const char *name;
        platform::TaskResult answer;
    } cases[] = {
        {"a warning", {true, 1, 0, "warning: 5 extra bytes at beginning of zipfile\n", ""}},
        {"a silent failure", {true, 9, 0, "", ""}},
        {"killed", {true, -1, 9, "", ""}},
    };
    for (const Case &c : cases) {
        PipelineHarness h;
        h.publish(h.product);
        AnsweringRunner runner(c.answer);
        h.createController();
        h.startAfterLaunch();
        ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3002; })) << c.name;
        EXPECT_EQ(tail(h.events()),
                  (Events{"preStartInstall ", "startInstall ", "installfailed -3002"}))
            << c.name;
        EXPECT_NE(h.logText().find("Failed to unzip : "), std::string::npos) << c.name;
    }
}

TEST(Installation, ARealUnzipWarningFails) {
    PipelineHarness h;
    // The five bytes of "junk!" in front make the real unzip warn about extra bytes. The digest is
    // computed over the archive with the junk, so the download check passes and the fault first
    // shows at unpacking.
    std::string zip = "junk!" + hoist::test::zipProduct(h.product, h.root.path() + "/stage");
    std::string side = hoist::test::sideFileFor(zip, "HoistDemo-2.0.1.zip");
    // The archive and its side file go to both addresses, so the result is the same whichever of
    // the two the run downloads from.
    for (const char *dir : {"/cdn/", "/dl/"}) {
        h.server.put(std::string(dir) + "HoistDemo.zip", {zip});
        h.server.put(std::string(dir) + "HoistDemo.zip.md5", {side});
    }
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3002; }));
    EXPECT_NE(h.logText().find("extra bytes"), std::string::npos);
}

TEST(Installation, AnUnpackingToolThatCannotStartFails) {
    PipelineHarness h;
    hoist::test::ProductRelease old = h.product;
    old.version = "1.0.0";
    h.installEarlier(old);
    h.publish(h.product);
    // The first field says that the tool never started, and the last holds the reason. The log
    // then names the tool as an exception, but the events are the same as for a tool that ran and
    // failed.
    AnsweringRunner runner({false, -1, 0, "", "/usr/bin/unzip: No such file or directory"});
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3002; }));
    h.waitFor([&] { return !h.controller().btnInstall->isHidden(); });
    EXPECT_EQ(tail(h.events()),
              (Events{"preStartInstall ", "startInstall ", "installfailed -3002"}));
    EXPECT_NE(h.logText().find("Exception running task: /usr/bin/unzip"), std::string::npos);
    EXPECT_TRUE(h.exits.empty());
    EXPECT_EQ(h.installedVersion(), "1.0.0");
    EXPECT_TRUE(h.stagingLeftovers().empty());
    EXPECT_TRUE(fs::exists(h.downloadPath()));
}

// Archives whose digest matches but that must not be unpacked, on both routes: nothing is
// written, the earlier copy stays whole, the archive is kept, the log names the reason.
TEST(Installation, ArchivesThatMayNotBeUnpackedFail) {
    // Part of the two archives with a bad entry, so that they are refused for that entry and not
    // for a missing Info.plist, which has a case of its own.
    const hoist::test::ZipFixtureEntry plist = {"Hoist Demo.app/Contents/Info.plist",
                                                "<plist><dict/></plist>"};
    struct Case {
        const char *name;
        std::string archive;
        const char *logged;
    } cases[] = {
        {"not a zip", "an error page, or anything else, with a matching digest",
         "Failed to unzip : not a ZIP archive"},
        {"another application", hoist::test::makeZip({plist, {"Other.app/Contents/evil", "x"}}),
         "Failed to unzip : entry \"Other.app/Contents/evil\" lies outside Hoist Demo.app/"},
        {"a link out of the bundle",
         hoist::test::makeZip({plist, {"Hoist Demo.app/escape", "/outside", true}}),
         "symbolic link \"Hoist Demo.app/escape\" points out of the bundle"},
        {"no bundle", hoist::test::makeZip({{"Hoist Demo.app/readme.txt", "x"}}),
         "Contents/Info.plist"},
    };
    for (const Case &c : cases) {
        for (bool writable : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (writable ? " (writable)" : " (administrator)"));
            PipelineHarness h;
            hoist::test::ProductRelease old = h.product;
            old.version = "2.0.0";
            h.installEarlier(old);
            h.publishArchive(c.archive);
            h.writable = writable;
            h.createController();
            h.startAfterLaunch();
            // The first three archives end with -3002 on both routes. The one without an
            // Info.plist gives -3007 on the administrator route, the code that a refused unpacking
            // step gives there too.
            const int32_t code = !writable && std::string(c.name) == "no bundle" ? -3007 : -3002;
            ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == code; }))
                << h.logText();
            h.waitFor([&] { return !h.controller().btnInstall->isHidden(); });
            EXPECT_EQ(tail(h.events()).back(), "installfailed " + std::to_string(code));
            EXPECT_NE(h.logText().find(c.logged), std::string::npos) << h.logText();
            EXPECT_EQ(h.installedVersion(), "2.0.0");
            EXPECT_FALSE(fs::exists(h.applications() + "/Other.app"));
            EXPECT_FALSE(fs::exists(h.root.file("outside")));
            EXPECT_TRUE(h.stagingLeftovers().empty());
            EXPECT_TRUE(fs::exists(h.downloadPath()));
            EXPECT_TRUE(h.exits.empty());
        }
    }
}

// A link that an earlier installation let through stays where it was: the next one unpacks
// into a fresh folder, so nothing is written through it.
TEST(Installation, APlantedLinkAcrossTwoInstallsWritesNothingOutside) {
    PipelineHarness h;
    const std::string outside = h.root.path() + "/outside";
    fs::create_directories(outside);
    const hoist::test::ZipFixtureEntry plist = {
        "Hoist Demo.app/Contents/Info.plist",
        "<plist><dict><key>ProductVersion</key><string>2.0.0</string></dict></plist>"};
    h.publishArchive(hoist::test::makeZip({plist, {"Hoist Demo.app/escape", outside, true}}),
                     "2.0.0");
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3002; }));
    EXPECT_FALSE(fs::exists(h.appPath())) << "the first archive is refused";

    // As if it had been installed after all; the update has escape/ as a folder.
    h.installEarlier(h.product);
    // The installed copy is 2.0.1 with a link named escape, and the update 2.1.0 brings a real
    // folder of that name. Unpacking over the old bundle would put evil.txt into the outside
    // folder.
    fs::create_directory_symlink(outside, h.appPath() + "/escape");
    hoist::test::ProductRelease update = h.product;
    update.version = "2.1.0";
    update.extraFiles = {{"escape/evil.txt", "written through the link?"}};
    h.publish(update);
    // Replaces the first controller, so the result and flags of the refused run do not carry over
    // into the update.
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    EXPECT_TRUE(fs::is_empty(outside));
    // The link is gone because the whole bundle was exchanged, not merged with the old one.
    EXPECT_FALSE(fs::is_symlink(h.appPath() + "/escape"));
    EXPECT_TRUE(fs::exists(h.appPath() + "/escape/evil.txt"));
    EXPECT_EQ(h.installedVersion(), "2.1.0");
}

TEST(Installation, AProductThatNeverShowsUpRunning) {
    PipelineHarness h;
    hoist::test::ProductRelease stranger = h.product;
    stranger.identifier += ".elsewhere";  // runs, but not under the BundleId looked for
    h.publish(stranger);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit());
    // The installation counts as successful and the run still quits; only the "launchedinstallapp"
    // event reports the failure.
    EXPECT_EQ(tail(h.events()),
              (Events{"preStartInstall ", "startInstall ", "installsuccessed official",
                      "opencurinstallapp officialsuccessed", "launchedinstallapp officialfailed",
                      "quit "}));
    EXPECT_NE(h.logText().find("Timeout waiting for installed APP to launch"), std::string::npos);
    EXPECT_FALSE(fs::exists(h.downloadPath()));
    h.product = stranger;  // so that the harness stops it
}

TEST(Installation, ARunningProductIsAskedToQuitFirst) {
    PipelineHarness h;
    h.publish(h.product);
    // The running copy lies outside the Applications folder, so it can be found only by its bundle
    // identifier.
    std::string running = hoist::test::stageProduct(h.product, h.root.path() + "/elsewhere");
    pid_t pid = 0;
    ASSERT_TRUE(platform::spawnDetached({running + "/Contents/MacOS/HoistDemo"}, &pid));
    auto &alerts = platform::ui::AlertCenter::shared();
    h.createController();
    // The process must be listed before the run starts, or the check could miss it and no alert
    // would appear.
    ASSERT_TRUE(h.waitFor([&] {
        return !platform::RunningApplications::system()
                    .withBundleIdentifier(h.product.identifier)
                    .empty();
    }));
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return !alerts.pending().empty(); }));
    EXPECT_EQ(alerts.pending().back().content.buttons.value(0), "Retry");
    alerts.answer(alerts.pending().back().id, platform::ui::kAlertFirstButtonReturn);
    ASSERT_TRUE(h.waitFor([&] { return !alerts.pending().empty(); }))
        << "still running: asked again";
    ::kill(pid, SIGTERM);
    // The second Retry is given only once the process has left the list; otherwise a third alert
    // would follow.
    ASSERT_TRUE(h.waitFor([&] {
        return platform::RunningApplications::system()
            .withBundleIdentifier(h.product.identifier)
            .empty();
    }));
    alerts.answer(alerts.pending().back().id, platform::ui::kAlertFirstButtonReturn);
    ASSERT_TRUE(h.waitForExit());
    // Each attempt sends "preStartInstall " and, if the product is running, "preStartInstall
    // -2001". Two blocked attempts give these four events, and the third succeeds with the usual
    // sequence.
    Events expected = {"preStartInstall ", "preStartInstall -2001", "preStartInstall ",
                       "preStartInstall -2001"};
    expected.insert(expected.end(), kInstalledAndRunning.begin(), kInstalledAndRunning.end());
    EXPECT_EQ(tail(h.events()), expected);
}

TEST(Installation, AfterTheArchiveIsGoneTheButtonDownloadsAgain) {
    PipelineHarness h;
    h.publish(h.product);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit());
    // The first run launched the product. Left running, it would bring up the quit alert in the
    // second run.
    h.stopProduct();
    ASSERT_TRUE(h.waitFor([&] {
        return platform::RunningApplications::system()
            .withBundleIdentifier(h.product.identifier)
            .empty();
    }));
    // The flag still says that the download finished although the file is gone, so the button has
    // to go by the file as well.
    EXPECT_TRUE(h.controller().m_bFinishedDownlod);
    EXPECT_FALSE(fs::exists(h.downloadPath()));
    // Forgets the first run's exit, so that the wait below is for the second one.
    h.exits.clear();
    hoist::tally_reopen_for_testing();  // the exit closed the telemetry gate; this run goes on
    h.answerReinstallDialog(1);         // the same version is installed now
    h.controller().btnInstall->click();
    ASSERT_TRUE(h.waitForExit());
    Events second = tail(h.events(), "quit ");
    ASSERT_GE(second.size(), 3u);
    EXPECT_EQ(Events(second.begin(), second.begin() + 3),
              (Events{"clickinstall ", "startdownload official", "downloadplatform intel"}))
        << "no preStartInstall -2000 before the download";
}

TEST(Installation, AStartWhileARunIsUnderWayIsIgnored) {
    PipelineHarness h;
    std::string zip = h.publish(h.product);
    // Replaces the published side file with the same content answered 1.5 seconds late, which
    // keeps the first run busy with its check while the other two starts arrive.
    h.server.put("/cdn/HoistDemo.zip.md5", {hoist::test::sideFileFor(zip, "HoistDemo-2.0.1.zip"),
                                            200, std::chrono::milliseconds(1500)});
    h.createController();
    h.controller().btnInstall->click();
    h.controller().btnInstallClick();  // e.g. from the test views while the first run checks
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit());
    int clicks = 0;
    for (const std::string &e : h.events()) {
        clicks += e == "clickinstall ";
    }
    // Three starts are made, by click, direct call and launch, yet a single "clickinstall" is
    // sent: the second call is turned away before it reports anything.
    EXPECT_EQ(clicks, 1);
    EXPECT_NE(h.logText().find("An install run is under way; the start is ignored"),
              std::string::npos);
}

}  // namespace
