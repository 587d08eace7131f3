// The telemetry bridge and the event wrappers, with the recording stand-in loaded as
// libTally.
#include <gtest/gtest.h>

#include <thread>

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
    EXPECT_EQ(record[0], (Recorded{"initialize", "shelltst",
                                   "{0c7d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f}", "measurement"}));
    EXPECT_EQ(h.actions(), (Actions{"newuser", "launch_1st", "intel_1st", "systemversion_1st",
                                    "modelidentifier_1st", "initialized_1st"}));
    for (const Recorded &line : record) {
        if (line[0] != "event")
            continue;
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
    h.newDelegate();
    h.launch();  // the same user and installer version again
    EXPECT_EQ(h.actions(),
              (Actions{"launch", "intel", "systemversion", "modelidentifier", "initialized"}));
}

TEST(ShellTelemetry, ANewInstallerVersionSendsFirstTimeEventsAgain) {
    ShellHarness h;
    AppDelegate &d = h.delegate();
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
    tally_set_library_path_for_testing(h.home.file("no-such-libTally.so"));
    AppDelegate &d = h.delegate();
    d.CusCoreEventEx("launch", "");
    tally_close();
    EXPECT_FALSE(tally_initialize("x", "y", "z"));
    EXPECT_TRUE(h.actions().empty());
    // The marker was written: with the library back, the next send is plain.
    tally_set_library_path_for_testing(SHELL_TEST_BUNDLE "/Contents/MacOS/libTally.so");
    d.CusCoreEventEx("launch", "");
    EXPECT_EQ(h.actions(), Actions{"launch"});
}

TEST(ShellTelemetry, BindingRacesFromSeveralThreadsAreSafe) {
    ShellHarness h;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] {
            for (int j = 0; j < 5; ++j)
                tally_core_event("race", "");
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(h.actions().size(), 40u);
}

}  // namespace
}  // namespace hoist::test
