// Every event the installer sends, with and without its first-time suffix, against the
// Measurement Protocol's limits: by name, and as bodies built by the library itself.

#include <gtest/gtest.h>

#include "installer/shell/event_names.h"
#include "tests/telemetry/collector.h"
#include "tests/telemetry/mp_rules.h"
#include "tests/telemetry/tally_host.h"
#include "tests/telemetry/tally_test_support.h"

namespace tally_test {
namespace {

// Lists each action both bare and with the first-time suffix, because the suffix counts towards
// the 40-character limit and a name that is valid alone may break it. kNewUser appears only once.
std::vector<std::string> allEventNames() {
    std::vector<std::string> names;
    for (std::string_view view : hoist::events::kAllActions) {
        const std::string action(view);
        names.push_back(action);
        if (action != hoist::events::kNewUser) {  // sent straight, never with the suffix
            names.push_back(action + hoist::events::kFirstTimeSuffix);
        }
    }
    return names;
}

TEST(InstallerEventsTest, EveryNameKeepsTheRules) {
    for (const auto &name : allEventNames()) {
        // Comparing with an empty list, and not just testing for emptiness, makes a failure print
        // the broken rules.
        EXPECT_EQ(eventNameViolations(name), std::vector<std::string>{}) << name;
    }
}

TEST(InstallerEventsTest, BodiesTheLibraryBuildsForThemAreValid) {
    Sandbox sandbox;
    Collector collector;
    TallyHost host(sandbox, collector.endpoint());
    ASSERT_EQ(host.command({"init", kMeasurement, "HOISTPRO", kGuid}), "init 0");
    auto names = allEventNames();
    for (const auto &name : names) {
        // The name under test travels as the event's action; no key and value pairs follow the
        // "0", so the parameters are those the library adds by itself.
        host.command({"coreex", "downloadbehavior", name, "official_123", "0"});
    }
    size_t sent = 0;
    // Counts parsed events, not requests, because one body may carry several events and the number
    // of requests would not show when all have arrived. The deadline keeps a lost event from
    // hanging the test.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         sent < names.size() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sent = collectedEvents(collector).size();
    }
    // Stops here if any event is missing, since the check below would otherwise pass on an
    // incomplete set of bodies.
    ASSERT_EQ(sent, names.size());
    for (const auto &request : collector.requests()) {
        EXPECT_EQ(measurementProtocolViolations(request.body), std::vector<std::string>{});
    }
    host.command({"close"});
}

// The checker itself: each rule is seen broken once.
TEST(InstallerEventsTest, CheckerFindsEachBrokenRule) {
    // Wraps one event in an otherwise valid body, so a violation can only come from the event
    // itself.
    auto body = [](const std::string &event) {
        return R"({"client_id":"c","events":[)" + event + "]}";
    };
    const std::string label101(101, 'x');
    std::string manyParams;
    // Builds "p0" to "p25", 26 valid parameters and so one above the limit of 25. The comma goes
    // before every item but the first.
    for (int i = 0; i < 26; ++i) {
        manyParams += (i ? "," : "") + std::string("\"p") + std::to_string(i) + "\":\"v\"";
    }
    std::string events26;
    for (int i = 0; i < 26; ++i) {
        events26 += (i ? "," : "") + std::string(R"({"name":"e","params":{}})");
    }
    // Rows sit just past their limit where there is one: 41 letters in a name, 101 characters in a
    // label, 26 parameters, 26 events.
    const std::vector<std::string> broken = {
        body(R"({"name":"9lives","params":{}})"),
        body(R"({"name":"has-dash","params":{}})"),
        body(R"({"name":")" + std::string(41, 'a') + R"(","params":{}})"),
        body(R"({"name":"session_start","params":{}})"),
        body(R"({"name":"ok","params":{"evt_label":")" + label101 + R"("}})"),
        body(R"({"name":"ok","params":{"ga_thing":"v"}})"),
        body(R"({"name":"ok","params":{"_private":"v"}})"),
        body(R"({"name":"ok","params":{)" + manyParams + "}}"),
        R"({"client_id":"c","events":[)" + events26 + "]}",
        body(R"({"name":"ok","params":{"big":")" + std::string(140 * 1024, 'x') + R"("}})"),
        "not json",
    };
    for (const auto &b : broken) {
        EXPECT_FALSE(measurementProtocolViolations(b).empty()) << b.substr(0, 120);
    }
    // The counterpart to the broken rows: a valid body must give no violation, or a checker that
    // rejects everything would pass.
    EXPECT_TRUE(
        measurementProtocolViolations(body(R"({"name":"ok","params":{"value":3}})")).empty());
    // The limit counts characters: 100 two-byte ones pass, 101 do not.
    std::string e100;
    for (int i = 0; i < 100; ++i) {
        // The two bytes C3 A9 encode one character, so the finished text is 200 bytes long but
        // only 100 characters.
        e100 += "\xC3\xA9";
    }
    EXPECT_TRUE(measurementProtocolViolations(
                    body(R"({"name":"ok","params":{"evt_label":")" + e100 + R"("}})"))
                    .empty());
    EXPECT_FALSE(measurementProtocolViolations(
                     body(R"({"name":"ok","params":{"evt_label":")" + e100 + "\xC3\xA9" + R"("}})"))
                     .empty());
}

}  // namespace
}  // namespace tally_test
