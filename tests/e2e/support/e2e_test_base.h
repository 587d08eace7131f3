#pragma once
// The common ground of the end-to-end tests: a sandbox per test, the run of one hoist to its
// end, the events that reached the collector.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/support/e2e_paths.h"
#include "tests/e2e/support/hoist_sandbox.h"

namespace hoist::e2e {

// One expected event: its name and its label as patterns (alternatives joined by "|", "*"
// for any text, "#" for one or more digits); optional ones may be absent.
struct ExpectedEvent {
    std::string name;
    std::string label = "";
    bool optional = false;
};

// Whether `text` matches `pattern` as ExpectedEvent describes.
bool patternMatches(const std::string &pattern, const std::string &text);

// The events of a launch up to "initialized" ("_1st" on a fresh user, "newuser" first).
std::vector<ExpectedEvent> launchEvents(bool firstRun);
// The events of a run that downloads, installs, launches and quits, after the launch ones.
std::vector<ExpectedEvent> installEvents(bool firstRun, const std::string &edition);

// Whether `received` (name, label) is `expected` in order, allowing optional entries to be
// absent and the events after `mustReach` to be cut off (the library drops what is still
// queued when the installer closes it). On failure *why says where they part.
bool eventsMatch(const std::vector<tools::RecordedEvent> &received,
                 const std::vector<ExpectedEvent> &expected, const std::string &mustReach,
                 std::string *why);

std::string describe(const std::vector<tools::RecordedEvent> &events);
// How many of the events are named `name`.
long countNamed(const std::vector<tools::RecordedEvent> &events, const std::string &name);

// The installed copy holds exactly the archive's content (a test failure otherwise).
void expectInstalledFrom(HoistSandbox &sandbox, const std::string &archive);
// The edition marker of a product start line ("official", "release").
std::string editionOf(const std::string &startLine);
// A loopback port on which nothing listens.
int unusedPort();

class EndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Publishes the official and release editions under /cdn/ and /dl/ and a remote
    // configuration with the given ratio.
    void publishStandardServer(int ratio = 0);
    // Starts hoist in the sandbox.
    std::unique_ptr<ChildProcess> start(const LaunchOptions &options = {});
    // Waits for hoist to end; a test failure when it does not within `timeout`.
    ExitStatus waitForExit(ChildProcess &hoist, std::chrono::seconds timeout);
    // Starts hoist and waits for its end.
    ExitStatus runOnce(const LaunchOptions &options = {});
    // Waits for the driver to see a state that holds, or fails the test with the last one.
    Json::Value waitForWindow(const std::function<bool(const Json::Value &)> &holds,
                              const std::string &what, std::chrono::seconds timeout,
                              ChildProcess *hoist = nullptr);

    // Waits for the result view showing `code` ("(-3001)" in its text).
    Json::Value waitForResultCode(int code, ChildProcess *hoist,
                                  std::chrono::seconds timeout = std::chrono::seconds(60));

    // Waits (at most 10 s: the library posts a batch a second) until an event that `wanted`
    // accepts has reached the collector; returns every event received by then.
    std::vector<tools::RecordedEvent> waitForEvent(
        const std::function<bool(const tools::RecordedEvent &)> &wanted);

    std::unique_ptr<HoistSandbox> sandbox;
    NginxOptions serverOptions;
};

}  // namespace hoist::e2e
