// kill -9 at random moments of real installations of a product of some three thousand files,
// half of them over an older copy, each followed by a fresh launch: whatever the moment, the
// Applications folder holds the complete old copy or the complete new one, never a mix, and
// the fresh launch ends with the complete new copy and no staging folder left.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "tests/e2e/support/e2e_test_base.h"

namespace fs = std::filesystem;

namespace hoist::e2e {
namespace {

constexpr int kSmallFiles = 3000;
constexpr int kKills = 24;
constexpr const char *kInstallBegins = "begin Install app by sh";
constexpr const char *kInstallEnds = "ready open installed APP";

// Whether a process runs from `folder` or names it in its arguments (the product, or an unzip
// that a killed installer left running).
bool somethingRunsFrom(const std::string &folder) {
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = readText(entry.path().string() + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        std::error_code noExe;
        const std::string exe = fs::read_symlink(entry.path() / "exe", noExe).string();
        if (cmdline.find(folder) != std::string::npos || exe.find(folder) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> stagingFolders(const std::string &applications) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(applications, ignored)) {
        if (entry.path().filename().string().rfind(".hoist-staging-", 0) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

// Every path below `root` outside the places a run may write, and outside the test's own.
std::set<std::string> pathsOutsideTheRunsPlaces(const std::string &root) {
    static const std::set<std::string> allowed = {
        "Applications",
        "data/hoist",
        "tmp",                // what an installation may write
        "data/applications",  // the product's desktop entry
        "config",
        "data/db",  // user defaults, the telemetry identity
        "driver",
        "collector",
        "server",
        "www",
        "staging",
        "runtime",
        "lib",
        "reference",
        "hoist-output.txt",
        "product-starts.txt"};
    std::set<std::string> found;
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(root, ignored), end; it != end;
         it.increment(ignored)) {
        const std::string relative = fs::relative(it->path(), root).string();
        bool inside = false;
        for (const std::string &place : allowed) {
            if (relative == place || relative.rfind(place + "/", 0) == 0)
                inside = true;
        }
        if (!inside && !it->is_directory())
            found.insert(relative);
    }
    return found;
}

class KillDuringInstall : public EndToEndTest {
  protected:
    // The old and the new copy as they are when complete, for comparison.
    void makeReferences() {
        fs::create_directories(sandbox->root() + "/reference");
        for (const ProductRelease &release : {older, newer}) {
            std::string error;
            ASSERT_TRUE(sandbox->installProduct(release, &error)) << error;
            fs::rename(sandbox->installedProduct(), reference(release));
        }
    }
    std::string reference(const ProductRelease &release) const {
        return sandbox->root() + "/reference/" + release.version;
    }
    void putOlderCopy(bool wanted) {
        fs::remove_all(sandbox->installedProduct());
        if (wanted)
            fs::copy(reference(older), sandbox->installedProduct(),
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    // "none", "old", "new", or "partial: <difference>".
    std::string installedCopy() const {
        std::error_code ignored;
        if (!fs::exists(fs::symlink_status(sandbox->installedProduct(), ignored)))
            return "none";
        std::string difference;
        if (sameTree(sandbox->installedProduct(), reference(older), &difference))
            return "old";
        if (sameTree(sandbox->installedProduct(), reference(newer), &difference))
            return "new";
        return "partial: " + difference;
    }
    LaunchOptions options() const {
        LaunchOptions launch;
        launch.productLingerSeconds = 1;
        launch.env["TMPDIR"] = sandbox->root() + "/tmp";
        return launch;
    }
    // hoist starts a new log at each launch; the test removes the old one first, so that what
    // it waits for in the log is this launch's.
    std::unique_ptr<ChildProcess> startWithFreshLog() {
        fs::remove(sandbox->logPath());
        return start(options());
    }
    bool logSays(const char *line) const {
        return sandbox->logText().find(line) != std::string::npos;
    }
    bool waitForNothingRunningFromApplications() {
        return waitUntil([&] { return !somethingRunsFrom(sandbox->applicationsDir()); },
                         std::chrono::seconds(60));
    }
    // Seconds from the start of the installation step to its end, on this machine now.
    double installSeconds() {
        putOlderCopy(true);
        auto hoist = startWithFreshLog();
        waitUntil([&] { return logSays(kInstallBegins); }, std::chrono::seconds(60));
        auto begun = std::chrono::steady_clock::now();
        waitUntil([&] { return logSays(kInstallEnds); }, std::chrono::seconds(60));
        auto ended = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitForExit(*hoist, std::chrono::seconds(60)).succeeded());
        return std::chrono::duration<double>(ended - begun).count();
    }
    // A launch to its end, answering the reinstall dialog (the new copy may be in place).
    ExitStatus freshLaunch() {
        auto hoist = startWithFreshLog();
        bool answered = false;
        waitUntil(
            [&] {
                if (!hoist->running())
                    return true;
                auto state = sandbox->driver().state();
                if (!answered && state && DriverClient::hasDialog(*state)) {
                    sandbox->driver().command("click btnInstall");
                    answered = true;
                }
                return false;
            },
            std::chrono::seconds(120));
        return waitForExit(*hoist, std::chrono::seconds(5));
    }

    ProductRelease older{.version = "2.0.0", .smallFiles = kSmallFiles};
    ProductRelease newer{.version = "2.0.1", .smallFiles = kSmallFiles};
};

TEST_F(KillDuringInstall, EveryKillLeavesTheOldOrTheNewCopyWhole) {
    std::string error;
    ASSERT_TRUE(sandbox->publishProduct({"cdn", "dl"}, newer, &error)) << error;
    ASSERT_TRUE(sandbox->writeWebConfig("{\"installConfig\":{\"install_B_ratio\":0}}"));
    fs::create_directories(sandbox->root() + "/tmp");
    makeReferences();
    const std::set<std::string> before = pathsOutsideTheRunsPlaces(sandbox->root());
    const double window = installSeconds();
    ASSERT_GT(window, 0.0);

    std::mt19937 random(std::random_device{}());
    std::map<std::string, int> afterKill;  // "old copy before: new" and so on
    int leftoverStaging = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const bool withOlder = kill % 2 == 0;
        SCOPED_TRACE(testing::Message() << "kill " << kill << (withOlder ? " over 2.0.0" : ""));
        ASSERT_TRUE(waitForNothingRunningFromApplications());
        putOlderCopy(withOlder);
        auto hoist = startWithFreshLog();
        ASSERT_TRUE(hoist);
        ASSERT_TRUE(waitUntil([&] { return logSays(kInstallBegins); }, std::chrono::seconds(60)))
            << sandbox->logText();
        const auto moment = std::chrono::microseconds(static_cast<long>(
            std::uniform_real_distribution<double>(0, window * 1.2)(random) * 1e6));
        std::this_thread::sleep_for(moment);
        hoist->sendSignal(SIGKILL);
        hoist->waitFor(std::chrono::seconds(10));

        const std::string state = installedCopy();
        EXPECT_TRUE(state == "new" || state == (withOlder ? "old" : "none"))
            << state << " after " << moment.count() << " us";
        ++afterKill[std::string(withOlder ? "over 2.0.0: " : "fresh: ") +
                    state.substr(0, state.find(':'))];
        leftoverStaging += !stagingFolders(sandbox->applicationsDir()).empty();

        ASSERT_TRUE(waitForNothingRunningFromApplications());
        ExitStatus status = freshLaunch();
        EXPECT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
        EXPECT_EQ(installedCopy(), "new");
        EXPECT_TRUE(stagingFolders(sandbox->applicationsDir()).empty());
    }
    EXPECT_EQ(pathsOutsideTheRunsPlaces(sandbox->root()), before);

    std::string summary = "window " + std::to_string(window) + " s;";
    for (const auto &[outcome, count] : afterKill)
        summary += " " + outcome + " x" + std::to_string(count) + ";";
    summary += " staging folder left by the kill x" + std::to_string(leftoverStaging);
    RecordProperty("kills", summary);
    std::printf("kill loop: %s\n", summary.c_str());
}

}  // namespace
}  // namespace hoist::e2e
