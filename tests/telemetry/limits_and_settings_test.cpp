// The service's limits kept where the body is built, and what the host and the user decide:
// the off switch, the log sink, the application's name and version, the raw-post cap and where
// libcurl comes from.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include "telemetry/mp_limits.h"
#include "tests/telemetry/collector.h"
#include "tests/telemetry/mp_rules.h"
#include "tests/telemetry/tally_host.h"
#include "tests/telemetry/tally_test_support.h"

namespace tally_test {
namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::string>;

constexpr auto kNextBatch = 1500ms;

std::string repeated(const std::string &text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

class LimitsAndSettingsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        host.reset();
        if (!collector) {
            return;
        }
        for (const auto &request : collector->requests()) {
            EXPECT_EQ(measurementProtocolViolations(request.body), std::vector<std::string>{})
                << request.body.substr(0, 200);
        }
    }

    TallyHost &start(HostOptions options = {}) {
        collector = std::make_unique<Collector>();
        host = std::make_unique<TallyHost>(sandbox, collector->endpoint(), options);
        return *host;
    }

    std::vector<Json::Value> sentEvents(size_t count) {
        for (auto end = std::chrono::steady_clock::now() + 20s;
             collectedEvents(*collector).size() < count && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(20ms);
        return collectedEvents(*collector);
    }

    Sandbox sandbox;
    std::unique_ptr<Collector> collector;
    std::unique_ptr<TallyHost> host;
};

// Event names the service would refuse are refused by the library; a refused event is logged
// once, and the event after it is sent as usual.
TEST_F(LimitsAndSettingsTest, EventNamesFollowTheServiceRules) {
    struct Row {
        std::string name;
        bool sent;
    };
    const std::vector<Row> rows = {
        {"launch_1st", true},      {std::string(40, 'a'), true}, {std::string(41, 'a'), false},
        {"has-dash", false},       {"has space", false},         {"9lives", false},
        {"_underscore", false},    {"session_start", false},     {"first_visit", false},
        {"firebase_thing", false}, {"ga_thing", false},          {"caf\xC3\xA9", false},
    };
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    for (const Row &row : rows) {
        host->command({"coreex", "c", row.name, "", "0"});
    }
    host->command({"coreex", "c", "last", "", "0"});
    std::vector<std::string> expected;
    for (const Row &row : rows) {
        if (row.sent) {
            expected.push_back(row.name);
        }
        EXPECT_EQ(tally::mp::eventNameProblem(row.name) == nullptr, row.sent) << row.name;
    }
    expected.push_back("last");
    auto events = sentEvents(expected.size());
    std::vector<std::string> names;
    for (const auto &ev : events) {
        names.push_back(ev["name"].asString());
    }
    EXPECT_EQ(names, expected);
    size_t refusals = 0;
    for (const auto &line : host->libraryLines()) {
        refusals += line.rfind("tally refused the event", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(refusals, 1u) << testing::PrintToString(host->libraryLines());
    host->command({"close"});
}

// Values and labels are cut to 100 characters, never inside a UTF-8 sequence.
TEST_F(LimitsAndSettingsTest, LabelsAndValuesAreCutTo100CharactersAtACharacterBoundary) {
    const std::string a99(99, 'a'), a100(100, 'a');
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", face = "\xF0\x9F\x98\x80";
    const std::string arabic = "\xD8\xAA\xD8\xB9\xD8\xB0\xD8\xB1 ";  // five characters
    struct Row {
        const char *name;
        std::string label;
        std::string sent;
    } rows[] = {
        {"100 ASCII kept", a100, a100},
        {"101 ASCII cut", a100 + "b", a100},
        {"two-byte 100th kept whole", a99 + e, a99 + e},
        {"two-byte 101st left out whole", a100 + e, a100},
        {"four-byte 100th kept, 101st cut", a99 + face + "z", a99 + face},
        {"three-byte text", repeated(euro, 101), repeated(euro, 100)},
        {"Arabic message", repeated(arabic, 30), repeated(arabic, 20)},
        {"stray continuation bytes, four to a character", std::string(500, '\x80'),
         std::string(400, '\x80')},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(tally::mp::cutToCharacters(row.label, 100), row.sent) << row.name;
    }
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    int i = 0;
    for (const Row &row : rows) {
        if (row.name[0] == 's') {
            continue;  // not valid UTF-8: the collector's JSON reader would refuse it
        }
        host->command({"coreex", "c", "cut", row.label, "0", "pair", row.label});
        ++i;
    }
    auto events = sentEvents(static_cast<size_t>(i));
    ASSERT_EQ(events.size(), static_cast<size_t>(i));
    i = 0;
    for (const Row &row : rows) {
        if (row.name[0] == 's') {
            continue;
        }
        SCOPED_TRACE(row.name);
        EXPECT_EQ(events[i]["params"]["evt_label"].asString(), row.sent);
        EXPECT_EQ(events[i]["params"]["pair"].asString(), row.sent);
        ++i;
    }
    EXPECT_TRUE(host->waitForLibraryLine("tally cut the value of evt_label to 100 characters"));
    host->command({"close"});
}

// At most 25 parameters: the caller's pairs past them, and pairs with a name the service would
// refuse, are left out; the library's own members and "session_id" always stay.
TEST_F(LimitsAndSettingsTest, AtMost25ParametersAndOnlyValidNames) {
    Fields call = {"coreex", "c", "many_pairs", "label", "5"};
    for (int i = 0; i < 30; ++i) {
        call.push_back("p" + std::to_string(i));
        call.push_back("v");
    }
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command(call);
    host->command({"coreex", "c", "bad_keys", "", "0", "has-dash", "v", "ga_x", "v", "ok", "v"});
    auto events = sentEvents(2);
    ASSERT_EQ(events.size(), 2u);
    const Json::Value &params = events[0]["params"];
    EXPECT_EQ(params.size(), 25u);
    EXPECT_TRUE(params.isMember("session_id"));
    EXPECT_TRUE(params.isMember("value"));
    EXPECT_TRUE(params.isMember("p0"));
    EXPECT_FALSE(params.isMember("p29"));
    const Json::Value &second = events[1]["params"];
    EXPECT_TRUE(second.isMember("ok"));
    EXPECT_FALSE(second.isMember("has-dash"));
    EXPECT_FALSE(second.isMember("ga_x"));
    host->command({"close"});
}

// 25 events of 17 pairs of 100 four-byte characters each (written as \u escapes): far over the
// 130,000 bytes the service takes in one body. The batch is split; every event arrives, in order.
TEST_F(LimitsAndSettingsTest, ABatchIsSplitSoThatNoBodyExceeds130000Bytes) {
    const std::string heavy = repeated("\xF0\x9F\x98\x80", 100);
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"core", "c", "first", "", "0"});  // holds the worker in its gap
    ASSERT_EQ(collector->waitFor(1), 1u);
    for (int n = 0; n < 25; ++n) {
        Fields call = {"coreex", "c", "heavy", std::to_string(n), "0"};
        for (int p = 0; p < 17; ++p) {
            call.push_back("k" + std::to_string(p));
            call.push_back(heavy);
        }
        host->command(call);
    }
    auto events = sentEvents(26);
    ASSERT_EQ(events.size(), 26u);
    for (int n = 0; n < 25; ++n) {
        EXPECT_EQ(events[n + 1]["params"]["evt_label"].asString(), std::to_string(n));
    }
    auto requests = collector->requests();
    EXPECT_GT(requests.size(), 2u);
    for (const auto &request : requests) {
        EXPECT_LE(request.body.size(), tally::mp::kMaxBodyBytes);
    }
    host->command({"close"});
}

// DO_NOT_TRACK, TALLY_DISABLE and TallyDisable: nothing is sent, no identity file is made, the
// return codes stay.
TEST_F(LimitsAndSettingsTest, OffMeansOff) {
    struct Case {
        const char *name;
        std::vector<std::string> environment;
        bool byCall;
    };
    const Case cases[] = {
        {"DO_NOT_TRACK=1", {"DO_NOT_TRACK=1"}, false},
        {"TALLY_DISABLE=yes", {"TALLY_DISABLE=yes"}, false},
        {"TallyDisable(1)", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.environment = c.environment;
        start(options);
        if (c.byCall) {
            host->command({"disable", "1"});
        }
        EXPECT_EQ(host->command({"init", kMeasurement, "id", "{"}), "init -10");
        EXPECT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
        host->command({"coreex", "c", "never_sent", "", "0"});
        host->command({"raw", kQuery, R"({"client_id":"c","events":[{"name":"raw"}]})", "1"});
        EXPECT_EQ(host->command({"flush", "10"}).substr(0, 8), "flush 0 ");
        EXPECT_EQ(collector->waitFor(1, kNextBatch), 0u);
        EXPECT_FALSE(std::filesystem::exists(sandbox.identityFile(kGuidInner)));
        host->command({"close"});
        EXPECT_EQ(host->finish(), 0);
    }
    // "0" and empty leave telemetry on.
    HostOptions on;
    on.environment = {"DO_NOT_TRACK=0", "TALLY_DISABLE="};
    start(on);
    EXPECT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"coreex", "c", "sent", "", "0"});
    EXPECT_EQ(collector->waitFor(1), 1u);
    // Switched off while running: the queue is dropped and nothing more is sent.
    host->command({"disable", "1"});
    host->command({"coreex", "c", "after_off", "", "0"});
    EXPECT_EQ(collector->waitFor(2, kNextBatch), 1u);
    host->command({"close"});
}

TEST_F(LimitsAndSettingsTest, LogLinesGoWhereTheHostOrTheUserSays) {
    // $TALLY_LOG=off: nothing on standard output.
    HostOptions quiet;
    quiet.environment = {"TALLY_LOG=off"};
    collector = std::make_unique<Collector>(Collector::Answer::BadRequest);
    host = std::make_unique<TallyHost>(sandbox, collector->endpoint(), quiet);
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"coreex", "c", "refused", "", "0"});
    ASSERT_EQ(collector->waitFor(1), 1u);
    EXPECT_EQ(host->command({"flush", "20000"}).substr(0, 8), "flush 0 ");
    host->command({"close"});
    host->finish();
    EXPECT_EQ(host->libraryLines(), std::vector<std::string>{});
    // A sink set by the host gets every line, and standard output none.
    host = std::make_unique<TallyHost>(sandbox, collector->endpoint(), quiet);
    host->command({"logsink", "on"});
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"coreex", "c", "refused", "", "0"});
    EXPECT_TRUE(host->waitForLibraryLine("sink: ga reject hit 400"));
    host->command({"logsink", "off"});
    host->command({"close"});
    host->finish();
    for (const auto &line : host->libraryLines()) {
        EXPECT_EQ(line.rfind("sink: ", 0), 0u) << line;
    }
}

// A host that is no bundle (the Python host) has no name or version to read, and sets them.
TEST_F(LimitsAndSettingsTest, AHostWithoutABundleSetsItsNameAndVersion) {
    if (TALLY_SANITIZED) {
        GTEST_SKIP() << "the Python interpreter cannot load a sanitized library";
    }
    HostOptions python;
    python.program = HostProgram::Python;
    start(python);
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"coreex", "c", "unnamed", "", "0"});
    host->command({"appinfo", "Py Host", "3.11"});
    host->command({"coreex", "c", "named", "", "0"});
    auto events = sentEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["params"]["app_name"].asString(), "");
    EXPECT_EQ(events[0]["params"]["app_version"].asString(), "");
    EXPECT_EQ(events[1]["params"]["app_name"].asString(), "Py Host");
    EXPECT_EQ(events[1]["params"]["app_version"].asString(), "3.11");
    host->command({"close"});
}

TEST_F(LimitsAndSettingsTest, HostSetsTheApplicationsNameAndVersion) {
    start();
    host->command({"appinfo", "Other Host", "7.1"});
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"coreex", "c", "named", "", "0"});
    auto events = sentEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["params"]["app_name"].asString(), "Other Host");
    EXPECT_EQ(events[0]["params"]["app_version"].asString(), "7.1");
    // While the client runs, at once; a null text keeps the value.
    host->command({"appinfo", "(null)", "7.2"});
    host->command({"coreex", "c", "renamed", "", "0"});
    events = sentEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["params"]["app_name"].asString(), "Other Host");
    EXPECT_EQ(events[1]["params"]["app_version"].asString(), "7.2");
    host->command({"close"});
}

// 100 raw posts against a collector that holds them: at most 4 reach it at once, 64 wait, and
// the rest are dropped with one log line. Released, every accepted one arrives: the 64 that
// waited, and those of the first 4 that the senders had taken before the line filled.
TEST_F(LimitsAndSettingsTest, RawPostsAreCapped) {
    collector = std::make_unique<Collector>(Collector::Answer::Stall);
    host = std::make_unique<TallyHost>(sandbox, collector->endpoint());
    const std::string body =
        R"({"client_id":"c","events":[{"name":"raw","params":{"evt_category":"x"}}]})";
    host->command({"rawmany", "100", kQuery, body});
    ASSERT_EQ(collector->waitFor(4), 4u);
    EXPECT_EQ(collector->waitFor(5, 500ms), 4u);  // a fifth in flight would arrive meanwhile
    EXPECT_TRUE(host->waitForLibraryLine("tally dropped a raw post: 64 are waiting for a sender"));
    collector->releaseStalls();
    EXPECT_GE(collector->waitFor(64), 64u);
    EXPECT_LE(collector->waitFor(69, 1s), 68u);
    EXPECT_EQ(host->finish(), 0);
}

// Without libcurl beside the executable, with one in a folder others may write, or with a
// folder too long for the path buffer, the system's libcurl is used.
TEST_F(LimitsAndSettingsTest, LibcurlComesFromBesideTheExecutableElseFromTheSystem) {
    struct Case {
        const char *name;
        bool withLibcurl;
        mode_t folderMode;
        bool longPath;
        bool besideUsed;
    };
    const Case cases[] = {
        {"none beside", false, 0755, false, false},
        {"too long a path", true, 0755, true, false},
        {"beside, others may write the folder", true, 0777, false, false},
        {"beside, the group may write the folder", true, 0775, false, false},
        {"beside", true, 0755, false, true},
    };
    const std::string beside = std::filesystem::canonical(TALLY_CURL_PATH).string();
    const std::string system =
        std::filesystem::canonical("/usr/lib/x86_64-linux-gnu/libcurl.so.4").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.withLibcurl = c.withLibcurl;
        options.bundleFolder = sandbox.root() + "/b" + std::to_string(c.folderMode);
        if (c.longPath) {
            for (int i = 0; i < 5; ++i) {
                options.bundleFolder += "/" + std::string(200, 'd');
            }
        }
        start(options);
        const std::string macos = options.bundleFolder + "/Host.app/Contents/MacOS";
        ASSERT_EQ(::chmod(macos.c_str(), c.folderMode), 0);
        ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
        host->command({"coreex", "c", "sent", "", "0"});
        EXPECT_EQ(collector->waitFor(1), 1u);
        EXPECT_EQ(host->command({"curlmapped"}), "curl " + (c.besideUsed ? beside : system));
        host->command({"close"});
        host->finish();
        ::chmod(macos.c_str(), 0755);
    }
}

}  // namespace
}  // namespace tally_test
