// The installer's main job end to end: the real hoist.app as a child process, against a real
// nginx on 127.0.0.1, with the telemetry going to a local collector, one sandbox per test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/support/e2e_test_base.h"

namespace fs = std::filesystem;

namespace hoist::e2e {
namespace {

using Events = std::vector<ExpectedEvent>;

Events concat(Events a, const Events &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The installed copy holds exactly the archive's content.
void expectInstalledFrom(HoistSandbox &sandbox, const std::string &archive) {
    const std::string reference = sandbox.root() + "/reference";
    fs::remove_all(reference);
    SpawnOptions unzip;
    unzip.argv = {"/usr/bin/unzip", "-o", "-q", archive, "-d", reference};
    std::string error;
    auto status = runToEnd(unzip, std::chrono::seconds(60), &error);
    ASSERT_TRUE(status && status->succeeded()) << error;
    std::string difference;
    EXPECT_TRUE(sameTree(reference + "/Hoist Demo.app", sandbox.installedProduct(), &difference))
        << difference;
}

std::string edition(const std::string &startLine) {
    auto at = startLine.find("edition=");
    return at == std::string::npos ? ""
                                   : startLine.substr(at + 8, startLine.find(' ', at) - at - 8);
}

class InstallEndToEnd : public EndToEndTest {};

TEST_F(InstallEndToEnd, FreshUserInstallsLaunchesAndReportsThenSecondRunWithoutFirstMarks) {
    publishStandardServer();
    ExitStatus first = runOnce();
    RETURN_IF_SKIPPED();
    ASSERT_TRUE(first.succeeded()) << first.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, sandbox->documentRoot() + "/cdn/HoistDemo.zip");
    ASSERT_EQ(sandbox->productStarts().size(), 1u);
    EXPECT_EQ(edition(sandbox->productStarts()[0]), "official");
    EXPECT_NE(sandbox->productStarts()[0].find(sandbox->installedProduct()), std::string::npos);
    EXPECT_FALSE(fs::exists(sandbox->downloadPath())) << "the archive is deleted after success";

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
    secondEvents.erase(secondEvents.begin(), secondEvents.begin() + firstEvents.size());
    EXPECT_TRUE(eventsMatch(secondEvents,
                            concat(launchEvents(false), installEvents(false, "official")),
                            "launchedinstallapp", &why))
        << why;
    auto isNewUser = [](const tools::RecordedEvent &event) { return event.name == "newuser"; };
    EXPECT_EQ(std::count_if(firstEvents.begin(), firstEvents.end(), isNewUser), 1);
    EXPECT_EQ(std::count_if(secondEvents.begin(), secondEvents.end(), isNewUser), 0);
}

}  // namespace
}  // namespace hoist::e2e
