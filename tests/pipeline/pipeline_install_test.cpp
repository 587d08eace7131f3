// Installation into the Applications folder: the privilege routes, the product-running
// alert, the unpacking tool's failures, launch and wait, and the archive ready at once.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>

#include "installer/shell/app_delegate.h"
#include "platform/core/admin_shell.h"
#include "platform/core/files.h"
#include "platform/core/running_applications.h"
#include "platform/core/task.h"
#include "platform/core/workspace.h"
#include "platform/ui/alerts.h"
#include "tests/pipeline/pipeline_fixtures.h"

namespace fs = std::filesystem;
using hoist::test::PipelineHarness;
using Events = std::vector<std::string>;

namespace {

// From the download's end: what installDmg sends after a successful run.
Events tail(const Events &events, const std::string &from = "downloadresult successed") {
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] == from) {
            return Events(events.begin() + static_cast<long>(i) + 1, events.end());
        }
    }
    return {};
}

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
    const std::string app = platform::shellQuote(h.appPath());
    ASSERT_EQ(h.admin.texts.size(), 3u);
    EXPECT_EQ(h.admin.texts[0], "/bin/rm -rf " + app);
    EXPECT_EQ(h.admin.texts[1], "/usr/bin/unzip -o -q " + platform::shellQuote(h.downloadPath()) +
                                    " -d " + platform::shellQuote(h.applications()));
    EXPECT_EQ(h.admin.texts[2].rfind("/usr/bin/find " + app + " -exec", 0), 0u);
    auto info = platform::readPlistDictionary(h.appPath() + "/Contents/Info.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info->at("ProductVersion").asString(), "2.1.0");
    EXPECT_NE(h.logText().find("App removed successfully"), std::string::npos);
    EXPECT_NE(h.logText().find("shell installdmg successfully"), std::string::npos);
}

TEST(Installation, RefusedAdministratorStepsFail) {
    struct Case {
        bool earlierCopy;
        int32_t code;
    } cases[] = {{true, -3006}, {false, -3007}};
    for (const Case &c : cases) {
        PipelineHarness h;
        if (c.earlierCopy) {
            hoist::test::ProductRelease old = h.product;
            old.version = "1.0.0";
            h.installEarlier(old);
        }
        h.publish(h.product);
        h.writable = false;
        h.admin.refuseNumber = 0;
        h.createController();
        h.startAfterLaunch();
        ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == c.code; }));
        h.waitFor([&] { return !h.controller().btnInstall->isHidden(); });
        EXPECT_EQ(tail(h.events()), (Events{"preStartInstall ", "startInstall ",
                                            "installfailedinfo Request dismissed",
                                            "installfailed " + std::to_string(c.code)}));
        EXPECT_TRUE(h.exits.empty());
        EXPECT_TRUE(fs::exists(h.downloadPath())) << "the archive stays for the next attempt";
        EXPECT_TRUE(h.controller().m_bFinishedDownlod);
    }
}

// An earlier copy that is a mount point: its contents go, the folder itself cannot (EBUSY), even
// for root, so the removal step fails in a writable Applications folder.
TEST(Installation, AnEarlierCopyThatCannotBeRemovedFails) {
    PipelineHarness h;
    fs::create_directories(h.appPath());
    if (::mount("tmpfs", h.appPath().c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "mounting a file system needs root";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{h.appPath()};
    hoist::test::ProductRelease old = h.product;
    old.version = "1.0.0";
    h.installEarlier(old);
    h.publish(h.product);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3003; }));
    h.waitFor([&] { return !h.controller().btnInstall->isHidden(); });
    EXPECT_EQ(tail(h.events()), (Events{"preStartInstall ", "startInstall ", "installfailed -3003",
                                        "installfailedinfo " + std::to_string(EBUSY)}));
    EXPECT_NE(h.logText().find("Failed to Delete existing app in Applications"), std::string::npos);
    EXPECT_TRUE(h.exits.empty());
    EXPECT_TRUE(fs::exists(h.downloadPath())) << "the archive stays for the next attempt";
}

TEST(Installation, TheInstallButtonInstallsAReadyArchiveAtOnce) {
    PipelineHarness h;
    h.publish(h.product);
    h.writable = false;
    h.admin.refuseNumber = 0;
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

TEST(Installation, TheUnpackingToolsComplaintsFail) {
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
    std::string zip = "junk!" + hoist::test::zipProduct(h.product, h.root.path() + "/stage");
    std::string side = hoist::test::sideFileFor(zip, "HoistDemo-2.0.1.zip");
    for (const char *dir : {"/cdn/", "/dl/"}) {
        h.server.put(std::string(dir) + "HoistDemo.zip", {zip});
        h.server.put(std::string(dir) + "HoistDemo.zip.md5", {side});
    }
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitFor([&] { return h.controller().m_nFinishedResult == -3002; }));
    EXPECT_NE(h.logText().find("extra bytes"), std::string::npos);
}

TEST(Installation, AnUnpackingToolThatCannotStartGoesOn) {
    PipelineHarness h;
    h.publish(h.product);
    AnsweringRunner runner({false, -1, 0, "", "/usr/bin/unzip: No such file or directory"});
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit());
    EXPECT_EQ(tail(h.events()),
              (Events{"preStartInstall ", "startInstall ", "installsuccessed official", "quit "}));
    EXPECT_NE(h.logText().find("Exception running task: /usr/bin/unzip"), std::string::npos);
}

TEST(Installation, AProductUnderAnotherNameIsNotLaunched) {
    PipelineHarness h;
    hoist::test::ProductRelease other = h.product;
    other.bundleName = "Other";
    h.publish(other);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit());
    EXPECT_EQ(tail(h.events()),
              (Events{"preStartInstall ", "startInstall ", "installsuccessed official", "quit "}));
    EXPECT_TRUE(fs::exists(h.applications() + "/Other.app"));
    EXPECT_FALSE(fs::exists(h.downloadPath()));
}

TEST(Installation, AProductThatNeverShowsUpRunning) {
    PipelineHarness h;
    hoist::test::ProductRelease stranger = h.product;
    stranger.identifier += ".elsewhere";  // runs, but not under the BundleId looked for
    h.publish(stranger);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit());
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
    std::string running = hoist::test::stageProduct(h.product, h.root.path() + "/elsewhere");
    pid_t pid = 0;
    ASSERT_TRUE(platform::spawnDetached({running + "/Contents/MacOS/HoistDemo"}, &pid));
    auto &alerts = platform::ui::AlertCenter::shared();
    h.createController();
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
    ASSERT_TRUE(h.waitFor([&] {
        return platform::RunningApplications::system()
            .withBundleIdentifier(h.product.identifier)
            .empty();
    }));
    alerts.answer(alerts.pending().back().id, platform::ui::kAlertFirstButtonReturn);
    ASSERT_TRUE(h.waitForExit());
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
    h.answerReinstallDialog(1);  // the same version is installed now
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
    EXPECT_EQ(clicks, 1);
    EXPECT_NE(h.logText().find("An install run is under way; the start is ignored"),
              std::string::npos);
}

}  // namespace
