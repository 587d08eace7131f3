// Installation into the Applications folder: the privilege routes, the product-running
// alert, the unpacking tool's failures, launch and wait, and the archive ready at once.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <QLabel>

#include <filesystem>
#include <fstream>
#include <regex>

#include "installer/pipeline/staging.h"
#include "installer/shell/app_delegate.h"
#include "installer/shell/tally_bridge.h"
#include "platform/core/files.h"
#include "platform/core/running_applications.h"
#include "platform/core/task.h"
#include "platform/core/workspace.h"
#include "platform/ui/alerts.h"
#include "tests/pipeline/desktop_entry_check.h"
#include "tests/pipeline/pipeline_fixtures.h"
#include "tests/support/zip_bomb.h"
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

// The value that follows `option` in an argument list, or "".
std::string argumentAfter(const std::vector<std::string> &arguments, const std::string &option) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == option)
            return arguments[i + 1];
    }
    return "";
}

// Where the user may not write, one privileged call does the whole installation: the helper
// beside the executable, with the archive and what the run verified as plain arguments.
TEST(Installation, UnwritableApplicationsGoesThroughOneHelperCall) {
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
    ASSERT_EQ(h.admin.programs.size(), 1u) << "one password prompt per installation";
    EXPECT_EQ(fs::path(h.admin.programs[0]).filename(), "hoist-install-helper");
    const std::vector<std::string> &arguments = h.admin.argumentLists[0];
    EXPECT_EQ(
        argumentAfter(arguments, "--archive"),
        fs::canonical(h.root.path()).string() + h.downloadPath().substr(h.root.path().size()));
    EXPECT_EQ(argumentAfter(arguments, "--applications"), h.applications());
    EXPECT_EQ(argumentAfter(arguments, "--product"), "Hoist Demo");
    EXPECT_EQ(argumentAfter(arguments, "--md5").size(), 32u);
    EXPECT_EQ(h.installedVersion(), "2.1.0");
    EXPECT_TRUE(h.stagingLeftovers().empty());
    EXPECT_NE(h.logText().find("App removed successfully"), std::string::npos);
    EXPECT_NE(h.logText().find("shell installdmg successfully"), std::string::npos);
}

// After each successful installation the product appears in the menu: the user route writes
// its desktop entry into the user's data folder, the helper into the system's; an update
// replaces it. Exec starts the installed executable however odd the folder's name.
TEST(Installation, EachRouteLeavesAValidDesktopEntryThatAnUpdateReplaces) {
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "user route" : "administrator route");
        PipelineHarness h;
        const std::string folder = writable ? h.userDesktopEntries() : h.systemDesktopEntries();
        const std::string other = writable ? h.systemDesktopEntries() : h.userDesktopEntries();
        const std::string entry = folder + "/" + h.product.identifier + ".desktop";
        hoist::test::ProductRelease old = h.product;
        old.version = "1.0.0";
        h.installEarlier(old);
        ASSERT_TRUE(platform::createDirectories(folder));
        ASSERT_TRUE(platform::writeFileAtomically(entry, "[Desktop Entry]\nName=stale\n"));
        h.publish(h.product);
        h.writable = writable;
        h.createController();
        h.startAfterLaunch();
        ASSERT_TRUE(h.waitForExit()) << h.logText();
        EXPECT_EQ(tail(h.events()), kInstalledAndRunning);
        EXPECT_EQ(h.installedVersion(), "2.0.1");

        const std::string text = platform::readWholeFile(entry).value_or("");
        EXPECT_EQ(hoist::test::desktopValue(text, "Name"), "Hoist Demo");
        EXPECT_EQ(hoist::test::desktopExecProgram(hoist::test::desktopValue(text, "Exec")),
                  h.appPath() + "/Contents/MacOS/HoistDemo");
        platform::TaskResult valid = hoist::test::validateDesktopEntry(entry);
        EXPECT_TRUE(valid.succeeded() && valid.output.empty()) << valid.output << text;
        EXPECT_FALSE(fs::exists(other)) << "only the route's own folder gets an entry";
        EXPECT_EQ(h.logText().find("Failed to write the desktop entry"), std::string::npos)
            << h.logText();
        if (!writable) {
            ASSERT_EQ(h.admin.argumentLists.size(), 1u);
            EXPECT_EQ(argumentAfter(h.admin.argumentLists[0], "--desktop-entries"), folder);
        }
    }
}

// An installer published for the user's own ~/Applications: an ordinary user's installation
// goes there directly, created when missing, with no administrator prompt, and the product's
// menu entry in the user's data folder.
TEST(Installation, TheUsersOwnApplicationsFolderNeedsNoAdministrator) {
    PipelineHarness h;
    hoist::test::ScopedEnv noSandbox{"HOIST_APPLICATIONS_DIR"};
    hoist::test::ScopedEnv home{"HOME", h.root.path() + "/home"};
    ASSERT_TRUE(platform::createDirectories(h.root.path() + "/home"));
    h.extraConfig["applicationsFolder"] = std::string("~/Applications");
    h.publish(h.product);
    h.writable = false;  // the system's folder would need the helper
    h.writableFolders = {h.root.path() + "/home/Applications"};
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    EXPECT_EQ(tail(h.events()), kInstalledAndRunning);
    const std::string app = h.root.path() + "/home/Applications/Hoist Demo.app";
    auto info = platform::readPlistDictionary(app + "/Contents/Info.plist");
    ASSERT_TRUE(info) << h.logText();
    EXPECT_EQ(*(*info)["ProductVersion"].asString(), "2.0.1");
    EXPECT_TRUE(h.admin.programs.empty()) << "no administrator prompt";
    const std::string entry = h.userDesktopEntries() + "/" + h.product.identifier + ".desktop";
    EXPECT_EQ(hoist::test::desktopExecProgram(
                  hoist::test::desktopValue(platform::readWholeFile(entry).value_or(""), "Exec")),
              app + "/Contents/MacOS/HoistDemo");
}

// A refused password prompt: nothing ran, so nothing changed, with or without an earlier copy.
TEST(Installation, ARefusedPromptChangesNothing) {
    for (bool earlierCopy : {true, false}) {
        SCOPED_TRACE(earlierCopy);
        PipelineHarness h;
        if (earlierCopy) {
            hoist::test::ProductRelease old = h.product;
            old.version = "1.0.0";
            h.installEarlier(old);
        }
        h.publish(h.product);
        h.writable = false;
        h.admin.refuse = true;
        h.createController();
        h.startAfterLaunch();
        ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3007; }));
        h.waitFor([&] { return !h.controller().btnInstall->isHidden(); });
        EXPECT_EQ(tail(h.events()),
                  (Events{"preStartInstall ", "startInstall ",
                          "installfailedinfo Request dismissed", "installfailed -3007"}));
        EXPECT_TRUE(h.exits.empty());
        EXPECT_EQ(h.installedVersion(), earlierCopy ? "1.0.0" : "");
        EXPECT_TRUE(h.stagingLeftovers().empty());
        EXPECT_TRUE(fs::exists(h.downloadPath())) << "the archive stays for the next attempt";
        EXPECT_TRUE(h.controller().m_bFinishedDownlod);
    }
}

// While the password prompt is open a process of the user changes the archive in the support
// folder: a link to a file only root may read, or other bytes. Root follows no link and takes
// only the file the run verified; nothing is installed and no copy of the secret appears.
TEST(Installation, TheArchiveChangedDuringThePromptIsRefused) {
    struct Case {
        const char *name;
        bool link;
        const char *logged;
    } cases[] = {
        {"a link to root's file", true, "cannot open the archive"},
        {"other bytes", false, "not the one whose digest was checked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PipelineHarness h;
        hoist::test::ProductRelease old = h.product;
        old.version = "1.0.0";
        h.installEarlier(old);
        h.publish(h.product);
        const std::string secret = h.root.write("secret", "root's own");
        ::chmod(secret.c_str(), 0600);
        const std::string other = hoist::test::zipProduct(old, h.root.path() + "/other");
        h.writable = false;
        h.admin.duringPrompt = [&] {
            fs::remove(h.downloadPath());
            if (c.link)
                fs::create_symlink(secret, h.downloadPath());
            else
                std::ofstream(h.downloadPath(), std::ios::binary) << other;
        };
        h.createController();
        h.startAfterLaunch();
        ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3007; }))
            << h.logText();
        EXPECT_NE(h.logText().find(c.logged), std::string::npos) << h.logText();
        EXPECT_EQ(h.installedVersion(), "1.0.0");
        EXPECT_TRUE(h.stagingLeftovers().empty());
        EXPECT_EQ(h.admin.programs.size(), 1u);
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
        const std::string before = hoist::test::treeListing(h.appPath());
        hoist::test::ProductRelease big = h.product;
        big.paddingBytes = 2 << 20;
        h.publish(big);
        h.writable = writable;
        h.extraConfig["minFreeBytes"] = "0";  // the disk itself runs out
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
// was between the two renames of a swap comes back before anything else happens, and is then
// replaced as usual.
TEST(Installation, AKilledRunsStagingFolderIsRemovedAtTheNextRun) {
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "administrator");
        PipelineHarness h;
        const std::string half = hoist::new_staging_path(h.applications(), "Hoist Demo");
        fs::create_directories(half + "/Hoist Demo.app/Contents/MacOS");
        const std::string interrupted = hoist::new_staging_path(h.applications(), "Hoist Demo");
        hoist::test::ProductRelease old = h.product;
        old.version = "2.0.0";
        hoist::test::stageProduct(old, interrupted);
        fs::rename(interrupted + "/Hoist Demo.app", interrupted + "/" + hoist::kPreviousCopyName);
        h.publish(h.product);
        h.writable = writable;
        h.createController();
        h.startAfterLaunch();
        ASSERT_TRUE(h.waitForExit()) << h.logText();
        EXPECT_EQ(tail(h.events()), kInstalledAndRunning);
        EXPECT_EQ(h.installedVersion(), h.product.version);
        EXPECT_TRUE(h.stagingLeftovers().empty());
    }
}

TEST(Installation, TheInstallButtonInstallsAReadyArchiveAtOnce) {
    PipelineHarness h;
    h.publish(h.product);
    h.writable = false;
    h.admin.refuse = true;
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3007; }));
    size_t requests = h.server.requests().size();

    h.writable = true;
    h.controller().btnInstall->click();
    ASSERT_TRUE(h.waitForExit());
    EXPECT_EQ(h.server.requests().size(), requests) << "nothing downloaded again";
    Events expected = {"clickinstall ", "preStartInstall -2000"};
    expected.insert(expected.end(), kInstalledAndRunning.begin(), kInstalledAndRunning.end());
    EXPECT_EQ(tail(h.events(), "installfailed -3007"), expected);
    EXPECT_FALSE(fs::exists(h.downloadPath()));
}

// Archives whose digest matches but that must not be unpacked, on both routes: nothing is
// written, the earlier copy stays whole, the archive is kept, the log names the reason.
TEST(Installation, ArchivesThatMayNotBeUnpackedFail) {
    const hoist::test::ZipFixtureEntry plist = {"Hoist Demo.app/Contents/Info.plist",
                                                "<plist><dict/></plist>"};
    struct Case {
        const char *name;
        std::string archive;
        const char *logged;
    } cases[] = {
        {"not a zip", "an error page, or anything else, with a matching digest",
         "not a readable ZIP archive"},
        {"another application", hoist::test::makeZip({plist, {"Other.app/Contents/evil", "x"}}),
         "entry \"Other.app/Contents/evil\" lies outside Hoist Demo.app/"},
        {"a link out of the bundle",
         hoist::test::makeZip({plist, {"Hoist Demo.app/escape", "/outside", true}}),
         "symbolic link \"Hoist Demo.app/escape\" points out of Hoist Demo.app"},
        {"links that escape through each other",
         hoist::test::makeZip({plist,
                               {"Hoist Demo.app/x", ".", true},
                               {"Hoist Demo.app/y", "x/x/x/../../../etc", true}}),
         "symbolic link \"Hoist Demo.app/y\" points out of Hoist Demo.app"},
        {"more than the unpacking budget (64 MiB)",
         hoist::test::zipBomb("Hoist Demo.app/Contents/bomb", 256u << 20, 100),
         "\"Hoist Demo.app/Contents/bomb\" takes the archive past 67108864 bytes"},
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
            h.extraConfig["maxUnpackedBytes"] = "67108864";
            h.createController();
            h.startAfterLaunch();
            const int32_t code = writable ? -3002 : -3007;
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

// A 1 MiB archive that inflates to 1 GiB meets the default bound of a hundred times its size:
// refused while writing, the earlier copy whole, nothing left behind.
TEST(Installation, ABombOfAThousandToOneIsRefusedByDefault) {
    PipelineHarness h;
    hoist::test::ProductRelease old = h.product;
    old.version = "2.0.0";
    h.installEarlier(old);
    const std::string bomb =
        hoist::test::zipBomb("Hoist Demo.app/Contents/bomb", 1u << 30, 1u << 30);
    ASSERT_LT(bomb.size(), 2u << 20);
    h.publishArchive(bomb);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3002; },
                          std::chrono::seconds(60)))
        << h.logText();
    EXPECT_NE(h.logText().find("takes the archive past "), std::string::npos) << h.logText();
    EXPECT_EQ(h.installedVersion(), "2.0.0");
    EXPECT_TRUE(h.stagingLeftovers().empty());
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
    h.stopProduct();
    ASSERT_TRUE(h.waitFor([&] {
        return platform::RunningApplications::system()
            .withBundleIdentifier(h.product.identifier)
            .empty();
    }));
    EXPECT_TRUE(h.controller().m_bFinishedDownlod);
    EXPECT_FALSE(fs::exists(h.downloadPath()));
    h.exits.clear();
    hoist::tally_reopen_for_testing();  // the exit closed the bridge; this run goes on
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

// The window keeps answering while a large product unpacks on the worker, and a quit asked
// for then ends the process only once the worker has stopped: the copy in place is the whole
// old one or the whole new one, and no staging folder stays.
TEST(Installation, AQuitDuringTheInstallationLeavesAWholeCopy) {
    PipelineHarness h;
    hoist::test::ProductRelease old = h.product;
    old.version = "1.0.0";
    h.installEarlier(old);
    const std::string before = hoist::test::treeListing(h.appPath());
    hoist::test::ProductRelease big = h.product;
    big.paddingBytes = 64 << 20;
    h.publish(big);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return h.controller().m_bInstalling; }, std::chrono::seconds(60)));
    EXPECT_EQ(h.controller().textDownload->text().toStdString(), "Installing, please wait...");
    h.controller().applicationShouldTerminate();
    ASSERT_TRUE(h.waitFor([&] { return !h.exits.empty(); }, std::chrono::seconds(60)))
        << h.logText();
    const std::string after = hoist::test::treeListing(h.appPath());
    EXPECT_TRUE(after == before || h.installedVersion() == big.version) << after;
    EXPECT_TRUE(h.stagingLeftovers().empty());
    EXPECT_NE(h.logText().find("Quit requested during the installation"), std::string::npos);
}

}  // namespace
