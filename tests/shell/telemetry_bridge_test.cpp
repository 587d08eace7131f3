// The telemetry bridge and the event wrappers, with the recording stand-in loaded as
// libTally.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "installer/shell/event_names.h"
#include "installer/shell/tally_bridge.h"
#include "tests/shell/shell_fixtures.h"

namespace hoist::test {
namespace {

using Actions = std::vector<std::string>;

TEST(ShellTelemetry, LaunchSendsItsEventsInOrder) {
    ShellHarness h;
    h.launch();
    const auto record = readRecord(h.recordPath());
    ASSERT_FALSE(record.empty());
    // The test bundle's init.txt names no measurement of its own: the build's is used.
    const std::string buildId(tally_measurement(), std::strstr(tally_measurement(), "##"));
    EXPECT_EQ(record[0],
              (Recorded{"initialize", "shelltst", "{0c7d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f}",
                        "measurement", buildId}));
    EXPECT_EQ(h.actions(), (Actions{"newuser", "launch_1st", "intel_1st", "systemversion_1st",
                                    "modelidentifier_1st", "initialized_1st"}));
    for (const Recorded &line : record) {
        if (line[0] != "event")
            continue;
        std::string action = line[2];
        if (action.ends_with(events::kFirstTimeSuffix))
            action.resize(action.size() - std::string(events::kFirstTimeSuffix).size());
        EXPECT_NE(std::find(events::kAllActions.begin(), events::kAllActions.end(), action),
                  events::kAllActions.end())
            << action << " is missing from the list of event names";
        EXPECT_EQ(line[1], "downloadbehavior");
        EXPECT_EQ(line[4], "0");  // value 0, no params
        EXPECT_EQ(line[5], "none");
        EXPECT_EQ(line[6], "0");
    }
}

TEST(ShellTelemetry, NewuserOnceAndTheFirstTimeSuffixOnlyOnTheFirstSend) {
    ShellHarness h;
    h.launch();
    h.clearRecord();
    // The second controller shares the first one's data and preferences folders. Clearing the
    // record removed only the list of calls, not what the account remembers, so "newuser" is gone
    // and no name carries the suffix.
    h.newDelegate();
    h.launch();  // the same user and installer version again
    EXPECT_EQ(h.actions(),
              (Actions{"launch", "intel", "systemversion", "modelidentifier", "initialized"}));
}

TEST(ShellTelemetry, ANewInstallerVersionSendsFirstTimeEventsAgain) {
    ShellHarness h;
    AppDelegate &d = h.delegate();
    // No launch runs in this test, so the product ID and the version are set by hand.
    d.dictRead = InstallerConfig(platform::PlistDictionary{{"productID", "shelltst"}});
    d.m_BundleVersion = "1.0.0";
    d.CusCoreEventEx("clickinstall", "");
    d.CusCoreEventEx("clickinstall", "");
    d.m_BundleVersion = "1.0.1";
    d.CusCoreEventEx("clickinstall", "");
    d.CusCoreEventEx("clickinstall", nullptr);  // no label reads as empty
    EXPECT_EQ(h.actions(),
              (Actions{"clickinstall_1st", "clickinstall", "clickinstall_1st", "clickinstall"}));
    EXPECT_EQ(readRecord(h.recordPath()).back()[3], "");
}

TEST(ShellTelemetry, EditionWordLabels) {
    ShellHarness h;
    AppDelegate &d = h.delegate();
    // The flag m_bDownloadRelease picks the word: "official" until it is set, "release" after.
    // CusCoreEventEx3 adds its second argument to the word, which gives "official_12", while
    // CusCoreEventEx2 sends the word alone.
    d.CusCoreEventEx3("downloadsuccessed", "_12");
    d.CusCoreEventEx2("installsuccessed");
    d.m_bDownloadRelease = true;
    d.CusCoreEventEx3("downloadsuccessed", "_12");
    d.CusCoreEventEx2("installsuccessed");
    std::vector<std::string> labels;
    for (const Recorded &line : readRecord(h.recordPath()))
        labels.push_back(line[3]);
    EXPECT_EQ(labels, (Actions{"official_12", "official", "release_12", "release"}));
}

TEST(ShellTelemetry, WithoutTheLibraryNothingIsSentButMarkersAreWritten) {
    ShellHarness h;
    // The path names a file that is not in the temporary home, so loading must fail. The calls
    // below have to cope with that: initialize returns false, and close and the event leave no
    // line.
    tally_set_library_path_for_testing(h.home.file("no-such-libTally.so"));
    AppDelegate &d = h.delegate();
    d.CusCoreEventEx("launch", "");
    EXPECT_FALSE(tally_initialize("x", "y", "z"));
    tally_close();
    EXPECT_TRUE(h.actions().empty());
    // The marker was written: with the library back, the next send is plain.
    tally_set_library_path_for_testing(SHELL_TEST_BUNDLE "/Contents/MacOS/libTally.so");
    // tally_close() above also shut the gate, so restoring the path alone would not let the next
    // event through.
    tally_reopen_for_testing();
    d.CusCoreEventEx("launch", "");
    EXPECT_EQ(h.actions(), Actions{"launch"});
}

TEST(ShellTelemetry, BindingRacesFromSeveralThreadsAreSafe) {
    ShellHarness h;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Nothing is sent before the threads start, so their first calls compete to bind the
        // library. Eight threads with five events each must give 40 lines; a lost call would lower
        // the count.
        threads.emplace_back([] {
            for (int j = 0; j < 5; ++j)
                tally_core_event("race", "");
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(h.actions().size(), 40u);
}

// The library keeps its exports safe against a close on another thread (tests/telemetry runs
// that against the real library); the bridge only makes the exit path's close the end of
// telemetry for hoist: one close, nothing after it.
TEST(ShellTelemetry, CloseIsSentOnceAndLaterCallsAreDropped) {
    ShellHarness h;
    std::atomic<bool> closed{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 6; ++i) {
        senders.emplace_back([&closed, &sent] {
            while (!closed.load()) {
                tally_core_event("busy", "");
                ++sent;
            }
        });
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sent.load() < 50 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread secondCloser([] { tally_close(); });
    tally_close();
    secondCloser.join();
    closed.store(true);
    for (auto &t : senders)
        t.join();
    const size_t before = readRecord(h.recordPath()).size();
    tally_close();  // a later close does nothing
    EXPECT_FALSE(tally_initialize("x", "y", "z"));
    tally_core_event("late", "");

    const auto record = readRecord(h.recordPath());
    EXPECT_EQ(record.size(), before);
    size_t closes = 0;
    for (const Recorded &line : record)
        closes += line[0].rfind("close", 0) == 0 ? 1 : 0;
    EXPECT_EQ(closes, 1u);
    EXPECT_GE(h.actions().size(), 50u);
}

std::string repeated(const std::string &text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// Labels go to the library whole: it cuts them to the service's limit where it builds the
// body (tests/telemetry has the table of cuts).
TEST(ShellTelemetry, LabelsReachTheLibraryWhole) {
    const std::string message = "Cannot copy: " + repeated("\xC3\xA9", 150);
    ShellHarness h;
    tally_core_event("installfailedinfo", message.c_str());
    tally_core_event("installfailedinfo", nullptr);
    const auto record = readRecord(h.recordPath());
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0][3], message);
    EXPECT_EQ(record[1][3], "");
}

TEST(ShellTelemetry, TheLogKeepsTheWholeLabel) {
    ShellHarness h;
    const std::string message =
        "Cannot copy \xE2\x80\x9CHoist Demo.app\xE2\x80\x9D: " + repeated("\xC3\xA9", 120);
    testing::internal::CaptureStderr();
    h.delegate().CusCoreEventEx("installfailedinfo", message.c_str());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("label:" + message), std::string::npos) << log;
    EXPECT_EQ(readRecord(h.recordPath()).back()[3], message);
}

}  // namespace
}  // namespace hoist::test
