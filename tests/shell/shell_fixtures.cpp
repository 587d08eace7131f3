#include "tests/shell/shell_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "installer/shell/tally_bridge.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/user_defaults.h"

namespace hoist::test {

QApplication &application() {
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are static.
    // The object is made once and is never deleted here.
    static int argc = 1;
    static char name[] = "shell_test";
    static char *argv[] = {name, nullptr};
    static auto *app = new QApplication(argc, argv);
    return *app;
}

std::vector<Recorded> readRecord(const std::string &path) {
    std::vector<Recorded> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Recorded fields;
        std::stringstream split(line);
        // An empty field between tabs is kept but one after a last tab is not: "a\t\tb" gives
        // three fields, "a\t" gives one.
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        lines.push_back(fields);
    }
    return lines;
}

std::vector<std::string> recordedActions(const std::string &path) {
    std::vector<std::string> actions;
    for (const Recorded &line : readRecord(path)) {
        if (line.size() > 2 && line[0] == "event")
            actions.push_back(line[2]);
    }
    return actions;
}

class ManualTimer : public platform::ui::Timer {
  public:
    explicit ManualTimer(std::function<void()> tick) : tick_(std::move(tick)) {}
    // The source shares this flag, so it outlives the timer and tells tick() that its raw pointer
    // no longer points to anything.
    ~ManualTimer() override { *alive_ = false; }
    void fire() override {
        if (valid_)
            tick_();
    }
    void invalidate() override { valid_ = false; }
    bool isValid() const override { return valid_; }
    std::shared_ptr<bool> alive() const { return alive_; }

  private:
    std::function<void()> tick_;
    bool valid_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<platform::ui::Timer> ManualTimerSource::scheduleRepeating(
    double seconds, std::function<void()> tick) {
    auto timer = std::make_unique<ManualTimer>(std::move(tick));
    timers.push_back({timer.get(), timer->alive(), seconds});
    return timer;
}

void ManualTimerSource::tick(double seconds, int count) {
    for (int i = 0; i < count; ++i) {
        // A tick may release timers: only ones still alive and valid run.
        std::vector<Scheduled> due;
        // The list is rebuilt in each round, so a timer scheduled by a callback first fires in the
        // next round. Working on copies also lets callbacks append to timers without breaking this
        // loop.
        for (const Scheduled &timer : timers) {
            if (*timer.alive && std::abs(timer.seconds - seconds) < 1e-9)
                due.push_back(timer);
        }
        for (const Scheduled &timer : due) {
            if (*timer.alive && timer.timer->isValid())
                timer.timer->fire();
        }
    }
}

ShellHarness::ShellHarness() : record_(home.file("tally-record.txt")) {
    application();
    dataHome_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", home.path() + "/data");
    configHome_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", home.path() + "/config");
    recordEnv_ = std::make_unique<ScopedEnv>("TALLY_STAND_IN_RECORD", record_);
    applications_ =
        std::make_unique<ScopedEnv>("HOIST_APPLICATIONS_DIR", home.path() + "/Applications");
    // The N-key cycle is on, as in every test and the demo (a shipped window has it off).
    testViews_ = std::make_unique<ScopedEnv>("HOIST_TEST_VIEWS", "1");
    platform::createDirectories(home.path() + "/Applications");
    platform::Bundle::setMainBundlePath(SHELL_TEST_BUNDLE);
    platform::UserDefaults::resetStandardForTesting();  // this test's preferences folder
    tally_set_library_path_for_testing(SHELL_TEST_BUNDLE "/Contents/MacOS/libTally.so");
    tally_reopen_for_testing();  // an earlier test's exit closed the telemetry gate
    newDelegate();
}

ShellHarness::~ShellHarness() {
    // The controller holds callbacks that capture this harness and pointers to its fakes, so it is
    // destroyed while they all still exist.
    delegate_.reset();
}

AppServices ShellHarness::services() {
    AppServices s = AppServices::system();
    s.systemInformation = &system;
    s.runningApplications = &running;
    s.workspace = &workspace;
    s.timers = &timers;
    s.redirectLog = [this](const std::string &path) { redirectedLogs.push_back(path); };
    s.pause = [this](double seconds) { pauses.push_back(seconds); };
    s.endProcess = [this](int status) { exitStatuses.push_back(status); };
    s.downloadProgress = [this] { return downloadProgress; };
    s.detachThread = [this](std::function<void()>) { ++detachedThreads; };
    return s;
}

AppDelegate &ShellHarness::newDelegate() {
    // The new controller is fully built before the assignment destroys the old one, so for a
    // moment both exist on the same fakes.
    delegate_ = std::make_unique<AppDelegate>(services());
    return *delegate_;
}

void ShellHarness::loadWindow() {
    const std::string ui = SHELL_TEST_BUNDLE "/Contents/Resources/MainMenu.ui";
    ASSERT_TRUE(delegate_->loadMainInterface(QString::fromStdString(ui)));
}

void ShellHarness::launch() {
    loadWindow();
    delegate_->awakeFromNib();
    delegate_->applicationWillFinishLaunching();
    delegate_->applicationDidFinishLaunching();
}

void ShellHarness::clearRecord() const {
    // Opening with trunc and closing at once empties the file, or creates it if it is missing.
    std::ofstream(record_, std::ios::trunc);
}

std::string screenshotPath(const std::string &name) {
    platform::createDirectories(SHELL_SCREENSHOT_DIR);
    // The cases that run again at QT_SCALE_FACTOR=2 keep their shots apart.
    const bool dense = qApp != nullptr && qApp->devicePixelRatio() > 1;
    return std::string(SHELL_SCREENSHOT_DIR) + "/" + name + (dense ? "_2x" : "") + ".png";
}

}  // namespace hoist::test
