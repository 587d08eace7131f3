// Machine and system detection through a described machine.
#include <gtest/gtest.h>

#include "tests/shell/shell_fixtures.h"

namespace hoist::test {
namespace {

// Each table row describes a machine by kernel text, system version and model, and lists the
// old-download keys in its configuration. The test gives these to a fresh harness, runs
// checkHwMachine, then compares the chosen platform, the old-download flag and the events read
// back from the record. This helper cuts the four characters of "_1st" from an action, so "M1_1st"
// compares equal to "M1" and the table need not say which events were sent for the first time.
std::string withoutFirstTime(std::string action) {
    if (action.ends_with("_1st"))
        action.resize(action.size() - 4);
    return action;
}

TEST(ShellDetection, FamilySystemAndModelTable) {
    struct Case {
        const char *what;
        std::string kernel;
        platform::OperatingSystemVersion version;
        // With no model, no modelidentifier event is expected. The first row passes length 15 for
        // a text of 14 characters to keep the trailing NUL, which must be gone from the label.
        std::optional<std::string> model;
        // Both keys of the pair are present in each row that expects the old download; the row
        // with only one expects "intel" and false.
        std::vector<std::string> oldKeys;
        std::string platform;
        bool old;
        // Labels are in lower case with dots and commas turned into underscores: 10.15.7 gives
        // "v10_15_7" and "MacBookPro16,1" gives "macbookpro16_1". The family event has an empty
        // label, hence "intel:".
        std::vector<std::string> events;  // action:label
    } cases[] = {
        {"intel 10.15 with both old keys",
         "Darwin Kernel Version 19.6.0 RELEASE_X86_64",
         {10, 15, 7},
         std::string("MacBookPro16,1\0", 15),
         {"intelolddownloadcdn", "intelolddownload"},
         "intelold",
         true,
         {"intel:", "systemversion:v10_15_7", "modelidentifier:macbookpro16_1"}},
        {"M1 on 13 ignores old keys",
         "Darwin Kernel Version 22.1.0 RELEASE_ARM64_T8101",
         {13, 0, 1},
         std::string("MacBookAir10,1"),
         {"M1olddownloadcdn", "M1olddownload"},
         "M1",
         false,
         {"M1:", "systemversion:v13_0_1", "modelidentifier:macbookair10_1"}},
        {"intel 10.14 with one old key",
         "RELEASE_X86_64",
         {10, 14, 0},
         std::nullopt,
         {"intelolddownloadcdn"},
         "intel",
         false,
         {"intel:", "systemversion:v10_14_0"}},
        // Control characters go from both ends; the space after them stays.
        {"unknown version counts as 0.0.0",
         "Linux 6.1 RELEASE_X86_64",
         {0, 0, 0},
         std::string("\n Standard PC (Q35, 2009)\n"),
         {"intelolddownloadcdn", "intelolddownload"},
         "intelold",
         true,
         {"intel:", "systemversion:v0_0_0", "modelidentifier: standard pc (q35_ 2009)"}},
        {"x86_64 in lower case is not intel",
         "release_x86_64",
         {12, 0, 0},
         std::nullopt,
         {},
         "M1",
         false,
         {"M1:", "systemversion:v12_0_0"}},
    };
    for (const Case &c : cases) {
        ShellHarness h;
        h.system.kernel = c.kernel;
        h.system.version = c.version;
        h.system.model = c.model;
        AppDelegate &d = h.delegate();
        platform::PlistDictionary config{{"productID", "shelltst"}};
        for (const auto &key : c.oldKeys)
            config[key] = "http://127.0.0.1:1/old.zip";
        // Set before checkHwMachine, whose result depends on the old keys in it.
        d.dictRead = InstallerConfig(config);
        d.checkHwMachine();
        EXPECT_EQ(d.m_Platform, c.platform) << c.what;
        EXPECT_EQ(d.m_bDownloadOld, c.old) << c.what;
        std::vector<std::string> events;
        for (const Recorded &line : readRecord(h.recordPath())) {
            // Field 2 of a recorded line is the action and field 3 the label.
            events.push_back(withoutFirstTime(line[2]) + ":" + line[3]);
        }
        EXPECT_EQ(events, c.events) << c.what;
    }
}

}  // namespace
}  // namespace hoist::test
