#pragma once
// Fixtures of the shell's tests: a test bundle (the real resources with a test init.txt and
// the recording libTally stand-in), hand-driven timers and fakes at the platform seams.

#include <QApplication>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/shell/app_delegate.h"
#include "platform/core/running_applications.h"
#include "platform/core/system_information.h"
#include "platform/core/workspace.h"
#include "platform/ui/timer.h"
#include "tests/support/temp_dir.h"

namespace hoist::test {

QApplication &application();

// One line of the stand-in's record, split at tabs.
using Recorded = std::vector<std::string>;
std::vector<Recorded> readRecord(const std::string &path);
// The actions of the recorded events, in order.
std::vector<std::string> recordedActions(const std::string &path);

class ManualTimer;
class ManualTimerSource : public platform::ui::TimerSource {
  public:
    std::unique_ptr<platform::ui::Timer> scheduleRepeating(double seconds,
                                                           std::function<void()> tick) override;
    // Advances every valid timer with this interval by `count` ticks.
    void tick(double seconds, int count = 1);

  private:
    struct Scheduled {
        ManualTimer *timer;
        std::shared_ptr<bool> alive;  // false once the owner released the timer
        double seconds;
    };
    std::vector<Scheduled> timers;
};

struct FakeSystemInformation : platform::SystemInformation {
    std::string kernel = "Darwin Kernel Version 21.6.0 RELEASE_X86_64";
    platform::OperatingSystemVersion version{12, 6, 1};
    std::optional<std::string> model = std::string("MacBookPro16,1\0", 15);
    std::string kernelBuildDescription() const override { return kernel; }
    platform::OperatingSystemVersion operatingSystemVersion() const override { return version; }
    std::optional<std::string> machineModel() const override { return model; }
};

struct FakeRunningApplications : platform::RunningApplications {
    std::vector<platform::RunningApplication> running;
    std::vector<platform::RunningApplication> withBundleIdentifier(
        const std::string &) const override {
        return running;
    }
};

struct RecordingWorkspace : platform::Workspace {
    std::vector<std::string> openedURLs, openedBundles;
    bool openURL(const std::string &url) override {
        openedURLs.push_back(url);
        return true;
    }
    bool openBundle(const std::string &path) override {
        openedBundles.push_back(path);
        return true;
    }
    bool launchBundle(const std::string &, pid_t *) override { return false; }
};

// A controller wired to fakes in a fresh user account (temporary XDG folders), with the test
// bundle as the main bundle and the stand-in as its telemetry library.
class ShellHarness {
  public:
    ShellHarness();
    ~ShellHarness();

    AppDelegate &delegate() { return *delegate_; }
    // A new controller on the same user account and fakes.
    AppDelegate &newDelegate();
    // Loads the main interface file (fails the test when it cannot).
    void loadWindow();
    // Both launch callbacks, as the program runs them.
    void launch();

    std::string recordPath() const { return record_; }
    std::vector<std::string> actions() const { return recordedActions(record_); }
    void clearRecord() const;
    // The controller's exit requests and pauses.
    std::vector<int> exitStatuses;
    std::vector<double> pauses;
    std::vector<std::string> redirectedLogs;
    int detachedThreads = 0;
    double downloadProgress = 0;

    TempDir home;
    ManualTimerSource timers;
    FakeSystemInformation system;
    FakeRunningApplications running;
    RecordingWorkspace workspace;

  private:
    AppServices services();
    std::string record_;
    std::unique_ptr<ScopedEnv> dataHome_, configHome_, recordEnv_, applications_, testViews_;
    std::unique_ptr<AppDelegate> delegate_;
};

// Where the screenshots of the views are saved (a folder of the build tree).
std::string screenshotPath(const std::string &name);

}  // namespace hoist::test
