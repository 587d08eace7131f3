// The installer's main job under faults, end to end: the product already running, hoist
// killed in the middle of a download, a server that goes away and comes back, connections
// that break in the middle of the body, an Applications folder the user may not write.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/e2e/support/e2e_test_base.h"

namespace fs = std::filesystem;

namespace hoist::e2e {
namespace {

constexpr uint64_t kLargePadding = 8 << 20;  // incompressible bytes: an 8 MiB archive
constexpr uint64_t kOneChunk = 16 << 10;     // what the engine writes at once
constexpr auto kRunTimeout = std::chrono::seconds(120);

uint64_t fileSize(const std::string &path) {
    std::error_code failure;
    auto size = fs::file_size(path, failure);
    return failure ? 0 : size;
}

// How far the single range of a partial download has come, from the resume trailer behind
// the content area (int32 count, then per range int64 next offset and int64 last byte); 0
// while there is no trailer (also for a moment while the file is being created).
uint64_t bytesDownloaded(const std::string &path, uint64_t length) {
    if (fileSize(path) != length + 4 + 16)
        return 0;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(length + 4));
    int64_t next = 0;
    in.read(reinterpret_cast<char *>(&next), sizeof(next));
    return in && next > 0 ? static_cast<uint64_t>(next) : 0;
}

// A download slow enough (2 MiB/s unless told) to be interrupted on purpose.
class SlowDownload : public EndToEndTest {
  protected:
    explicit SlowDownload(std::string rate = "2m") : rate_(std::move(rate)) {}

    void SetUp() override {
        serverOptions.limitRate = rate_;
        serverOptions.workers = 1;
        EndToEndTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string error;
        ASSERT_TRUE(sandbox->publishProduct({"cdn", "dl"}, {.paddingBytes = kLargePadding}, &error))
            << error;
        archive = sandbox->documentRoot() + "/cdn/HoistDemo.zip";
        archiveSize = fileSize(archive);
    }

    // Waits until the partial download holds at least `bytes`.
    bool waitForPartial(uint64_t bytes, ChildProcess &hoist) {
        auto written = [&] { return bytesDownloaded(sandbox->downloadPath(), archiveSize); };
        return waitUntil([&] { return written() >= bytes || !hoist.running(); },
                         std::chrono::seconds(60)) &&
               hoist.running();
    }

    // Body bytes of the ranged requests for `uri` (the transfers that fill the file; the
    // probes are not counted) and the lowest offset they asked for. nginx
    // logs a request when it ends, so a transfer cut by stopping the server is not counted.
    struct Ranged {
        uint64_t bytes = 0;
        uint64_t firstOffset = UINT64_MAX;
    };
    Ranged rangedRequests(const std::string &uri) const {
        Ranged ranged;
        for (const auto &entry : sandbox->server().accessLog()) {
            // The probe's own range (its first 16 KiB) fills nothing.
            if (entry.uri != uri || entry.range.rfind("bytes=", 0) != 0 ||
                entry.range == "bytes=0-16383")
                continue;
            ranged.bytes += entry.bodyBytes;
            ranged.firstOffset =
                std::min<uint64_t>(ranged.firstOffset, std::stoull(entry.range.substr(6)));
        }
        return ranged;
    }

    std::string archive;
    uint64_t archiveSize = 0;

  private:
    std::string rate_;
};

TEST_F(SlowDownload, KilledInTheMiddleThenFreshLaunchResumesThePartialFile) {
    auto hoist = start();
    ASSERT_TRUE(hoist);
    if (!waitForPartial(2 << 20, *hoist)) {
        FAIL() << "the download never got under way; log:\n" << sandbox->logText();
    }
    hoist->sendSignal(SIGKILL);
    hoist->waitFor(std::chrono::seconds(10));
    ASSERT_EQ(fileSize(sandbox->downloadPath()), archiveSize + 4 + 16)
        << "the first run left a partial file with its trailer";

    ExitStatus second = waitForExit(*start(), kRunTimeout);
    ASSERT_TRUE(second.succeeded()) << second.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, archive);
    EXPECT_NE(sandbox->logText().find("Keep the partial installation zip to resume it"),
              std::string::npos)
        << "a fresh launch keeps what the killed run downloaded";
    EXPECT_EQ(sandbox->logText().find("Remove previous installation zip"), std::string::npos);
    // Both runs together cost the server little more than the archive once.
    Ranged fetched = rangedRequests("/cdn/HoistDemo.zip");
    EXPECT_LE(fetched.bytes, archiveSize + archiveSize / 20) << "archive " << archiveSize;
}

TEST_F(SlowDownload, FailedRunThenInstallButtonResumesThePartialFile) {
    auto hoist = start();
    ASSERT_TRUE(hoist);
    if (!waitForPartial(2 << 20, *hoist)) {
        FAIL() << "the download never got under way; log:\n" << sandbox->logText();
    }
    sandbox->server().stop();  // both addresses fail now
    Json::Value failed = waitForWindow(
        [](const Json::Value &state) {
            return DriverClient::outletVisible(state, "btnInstall") &&
                   !DriverClient::outletVisible(state, "ProgressDownloading");
        },
        "the result view", std::chrono::seconds(60), hoist.get());
    const uint64_t written = bytesDownloaded(sandbox->downloadPath(), archiveSize);
    ASSERT_GT(written, 0u);
    std::string error;
    ASSERT_TRUE(sandbox->server().restart(&error)) << error;

    sandbox->driver().command("click btnInstall");
    ExitStatus status = waitForExit(*hoist, kRunTimeout);
    ASSERT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, archive);
    // The Install button's run asked only for what the partial file lacked.
    Ranged resumed = rangedRequests("/cdn/HoistDemo.zip");
    EXPECT_EQ(resumed.firstOffset, written) << "archive " << archiveSize;
    EXPECT_LE(resumed.bytes, archiveSize - written + kOneChunk)
        << "written before the failure " << written << ", archive " << archiveSize;
}

// A connection that breaks in the middle of the body costs the worker one of its retries: the
// same address is asked for the rest within the run, and the plain address is never needed.
TEST_F(SlowDownload, ConnectionClosedMidBodyIsResumedWithinTheRun) {
    auto hoist = start();
    ASSERT_TRUE(hoist);
    if (!waitForPartial(2 << 20, *hoist)) {
        FAIL() << "the download never got under way; log:\n" << sandbox->logText();
    }
    // nginx's master starts a new worker; the connection of the killed one breaks.
    for (pid_t worker : sandbox->server().workerPids())
        kill(worker, SIGKILL);
    ExitStatus status = waitForExit(*hoist, kRunTimeout);
    ASSERT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, archive);
    // The retry asked only for the missing bytes; nginx logs no request of the killed worker.
    Ranged resumed = rangedRequests("/cdn/HoistDemo.zip");
    ASSERT_NE(resumed.firstOffset, UINT64_MAX) << "the address was not asked again";
    EXPECT_GE(resumed.firstOffset, uint64_t{2} << 20) << "the retry resumed the file";
    EXPECT_LE(resumed.bytes, archiveSize - resumed.firstOffset + kOneChunk);
    EXPECT_EQ(rangedRequests("/dl/HoistDemo.zip").firstOffset, UINT64_MAX)
        << "the plain address was asked";
}

// A second copy of hoist started from another path while the first downloads (16 s at
// 512 KiB/s): it shows its alert and starts nothing, so the first copy's partial archive, log
// and run stay its own.
class SecondCopy : public SlowDownload {
  protected:
    SecondCopy() : SlowDownload("512k") {}
};

TEST_F(SecondCopy, FromElsewhereItOnlyShowsItsAlertAndLeavesTheDownloadAlone) {
    std::string error;
    ASSERT_TRUE(sandbox->copyBundleAs("elsewhere", &error)) << error;
    auto first = start();
    ASSERT_TRUE(first);
    if (!waitForPartial(1 << 20, *first)) {
        FAIL() << "the download never got under way; log:\n" << sandbox->logText();
    }
    const std::string firstLog = sandbox->logText();
    LaunchOptions elsewhere;
    elsewhere.copyName = "elsewhere";
    auto second = sandbox->launch(&error, elsewhere);
    ASSERT_TRUE(second) << error;
    const DriverClient secondDriver = sandbox->driver("elsewhere");
    Json::Value shown;
    ASSERT_TRUE(secondDriver.waitFor(
        [](const Json::Value &state) {
            return DriverClient::hasAlertContaining(state, "The program is being installed");
        },
        std::chrono::seconds(30), &shown))
        << shown.toStyledString() << sandbox->earlyOutput("elsewhere");
    EXPECT_FALSE(DriverClient::outletVisible(shown, "TextTitle")) << "its window stays hidden";

    secondDriver.command("press OK");
    auto ended = second->waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(ended && ended->succeeded()) << (ended ? ended->describe() : "still running");
    // Nothing of the second copy reached the first copy's files.
    EXPECT_EQ(sandbox->logText().rfind(firstLog, 0), 0u) << "the log was not replaced";
    EXPECT_GT(bytesDownloaded(sandbox->downloadPath(), archiveSize), 0u)
        << "the partial archive is still there";
    EXPECT_EQ(sandbox->earlyOutput("elsewhere").find("begin install"), std::string::npos);
    EXPECT_TRUE(
        waitUntil([&] { return sandbox->logText().find("Front request") != std::string::npos; },
                  std::chrono::seconds(10)))
        << "the first copy was asked to come to the front";

    ExitStatus status = waitForExit(*first, kRunTimeout);
    ASSERT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, archive);
    EXPECT_EQ(sandbox->logText().find("Remove previous installation zip"), std::string::npos);
    auto events = sandbox->collector().events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto &e) { return e.name.rfind("clickinstall", 0) == 0; }),
              1)
        << describe(events);
}

class FaultEndToEnd : public EndToEndTest {};

TEST_F(FaultEndToEnd, ProductAlreadyRunningWaitsForRetry) {
    publishStandardServer();
    std::string error;
    ASSERT_TRUE(sandbox->installProduct({.version = "1.0.0"}, &error)) << error;
    SpawnOptions product;
    product.argv = {sandbox->installedProduct() + "/Contents/MacOS/HoistDemo"};
    product.env = {{"HOIST_DEMO_LINGER", "0"}};
    product.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HOIST_DEMO_REPORT"};
    auto running = ChildProcess::spawn(product, &error);
    ASSERT_TRUE(running) << error;

    auto hoist = start();
    ASSERT_TRUE(hoist);
    waitForWindow(
        [](const Json::Value &state) {
            return DriverClient::hasAlertContaining(state, "Please exit the running Hoist Demo");
        },
        "the product-running alert", std::chrono::seconds(60), hoist.get());
    EXPECT_TRUE(fs::exists(sandbox->installedProduct() + "/Contents/Info.plist"))
        << "nothing is touched while the product runs";

    running->sendSignal(SIGTERM);
    running->waitFor(std::chrono::seconds(10));
    sandbox->driver().command("press Retry");
    ExitStatus status = waitForExit(*hoist, kRunTimeout);
    ASSERT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, sandbox->documentRoot() + "/cdn/HoistDemo.zip");
    auto events = sandbox->collector().events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto &event) {
        return event.name.rfind("preStartInstall", 0) == 0 && event.label == "-2001";
    })) << describe(events);
    EXPECT_EQ(countNamed(events, "startInstall_1st"), 1) << describe(events);
}

// The Applications folder belongs to root and the user's administrator prompt is refused
// (pkexec finds no authority to ask). The first privileged step stages the archive for
// unpacking, so the code is -3007 whether or not an old copy is installed; the old copy is
// replaced only once the new one is complete, so nothing is lost either way.
struct UnwritableCase {
    const char *name;
    bool oldCopyInstalled;
    const char *code;
};

class UnwritableApplications : public EndToEndTest,
                               public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableApplications, RefusedAdministratorShellShowsTheCodeAndLosesNothing) {
    if (access("/usr/bin/pkexec", X_OK) != 0) {
        if (toolsRequired())
            FAIL() << "pkexec is not installed (HOIST_REQUIRE_E2E=1: the test must run)";
        GTEST_SKIP() << "pkexec is not installed";
    }
    publishStandardServer();
    std::string error;
    if (GetParam().oldCopyInstalled) {
        ASSERT_TRUE(sandbox->installProduct({.version = "1.0.0"}, &error)) << error;
    }
    LaunchOptions options;
    if (geteuid() == 0)
        options.asUnprivilegedUser = true;  // root may write anywhere: run as "nobody"
    else
        chmod(sandbox->applicationsDir().c_str(), 0555);
    auto hoist = start(options);
    ASSERT_TRUE(hoist);
    const std::string code = std::string("(") + GetParam().code + ")";
    Json::Value view = waitForWindow(
        [&](const Json::Value &state) {
            return DriverClient::outlet(state, "TextInfo")["text"].asString().find(code) !=
                   std::string::npos;
        },
        "the result view with " + code, std::chrono::seconds(60), hoist.get());
    chmod(sandbox->applicationsDir().c_str(), 0755);
    EXPECT_TRUE(DriverClient::outletVisible(view, "btnInstall"));
    EXPECT_TRUE(fs::exists(sandbox->downloadPath())) << "the verified archive is kept";
    EXPECT_EQ(md5Hex(sandbox->downloadPath()),
              md5Hex(sandbox->documentRoot() + "/cdn/HoistDemo.zip"));
    EXPECT_EQ(fs::exists(sandbox->installedProduct() + "/Contents/MacOS/HoistDemo"),
              GetParam().oldCopyInstalled)
        << "an old copy stays as it was";
    EXPECT_TRUE(sandbox->productStarts().empty());
    auto installFailed = [&](const tools::RecordedEvent &event) {
        return event.name.rfind("installfailed", 0) == 0 && event.label == GetParam().code;
    };
    auto events = waitForEvent(installFailed);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), installFailed)) << describe(events);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, UnwritableApplications,
                         ::testing::Values(UnwritableCase{"OldCopyToReplace", true, "-3007"},
                                           UnwritableCase{"NothingInstalled", false, "-3007"}),
                         [](const auto &unwritable) { return std::string(unwritable.param.name); });

}  // namespace
}  // namespace hoist::e2e
