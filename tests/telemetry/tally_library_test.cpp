// libTally in a real host process, posting to a local collector.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/plist.h"
#include "tests/telemetry/collector.h"
#include "tests/telemetry/mp_rules.h"
#include "tests/telemetry/tally_host.h"
#include "tests/telemetry/tally_test_support.h"

namespace tally_test {
namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::string>;

// How long an event that must not be sent is waited for: past the worker's one-second gap
// between batches. Such a wait can only end at its limit when the library is sound; a loaded
// machine can make it miss a late event, never fail a sound library.
constexpr auto kNextBatch = 1500ms;

// Runs each test with a sandbox, a local collector and a host process, the last two made by start.
// Members are destroyed in reverse order, so the sandbox outlives the host that keeps files in it.
// Whatever a test checks itself, TearDown also holds the bodies its last collector received
// against the protocol rules.
class TallyLibraryTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Ending the host first means it can send nothing more while the bodies are checked. A
        // test that skipped before start has no collector, hence the early return.
        host.reset();
        if (!collector) {
            return;
        }
        for (const auto &request : collector->requests()) {
            EXPECT_EQ(measurementProtocolViolations(request.body), std::vector<std::string>{})
                << request.body;
        }
    }

    TallyHost &start(Collector::Answer answer = Collector::Answer::NoContent,
                     HostOptions options = {}) {
        // The collector comes first because its endpoint goes into the host's environment. A
        // second call in one test replaces it while the old host object still exists, so that host
        // has to be finished beforehand, as TransportPrintsOnlyRejections does.
        collector = std::make_unique<Collector>(answer);
        host = std::make_unique<TallyHost>(sandbox, collector->endpoint(), options);
        return *host;
    }

    // Has to run before init, which takes the client id from this file when it exists; with the id
    // fixed, a test can predict whole bodies. extra adds further keys, such as CEIP.
    void useKnownIdentity(Json::Value extra = Json::Value(Json::objectValue)) {
        extra["CEIPIdentifier"] = "{" + kClientId + "}";
        writeIdentityFile(sandbox.identityFile(kGuidInner), extra);
    }

    int64_t timeNow() { return std::stoll(host->command({"time"}).substr(5)); }

    // Waits until the collector holds `count` events in all.
    size_t waitForEvents(size_t count, std::chrono::milliseconds limit = 20s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (collectedEvents(*collector).size() < count &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        // A result below count means the limit passed, which is how tests show that nothing more
        // came: waitForEvents(31, kNextBatch) giving 30. It may also exceed count, since a batch
        // arrives whole.
        return collectedEvents(*collector).size();
    }

    Sandbox sandbox;
    std::unique_ptr<Collector> collector;
    std::unique_ptr<TallyHost> host;
};

// Searches the text instead of parsing it, because the caller passes several bodies joined
// together, which is not one JSON document. Gives the first session id, or an empty string without
// one.
std::string sessionIdOf(const std::string &body) {
    const std::string key = "\"session_id\":\"";
    size_t at = body.find(key);
    if (at == std::string::npos) {
        return "";
    }
    at += key.size();
    return body.substr(at, body.find('"', at) - at);
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    // The search goes on behind the inserted text, so a replacement that contains from is not
    // replaced again. from must not be empty, or the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// "{" + a lower-case UUID in 8-4-4-4-12 form + "}"
bool isBracedLowerUuid(const std::string &text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
        return false;
    }
    for (size_t i = 1; i < 37; ++i) {
        // With the brace at index 0, the dashes follow groups of 8, 4, 4 and 4 digits: 1 + 8 = 9,
        // then 14, 19 and 24. The length is 36 plus two braces, 38.
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        char c = text[i];
        if (dash ? c != '-'
                 : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Compares complete bodies as text, so key order, escaping and left-out parameters count too. The
// known identity fixes client_id, which leaves the session id as the one value to be read back
// from the output.
TEST_F(TallyLibraryTest, RequestBodyByteForByte) {
    struct Row {
        Fields call;
        std::string expected;  // the event object; SESSION stands for the session id
    };
    const std::string app =
        R"("app_arch":"mac64","app_id":"HOISTPRO","app_name":"Hoist Demo","app_version":"2.0.1")";
    // A call lists command, category, name, label and value, then key/value pairs. Parameters come
    // out sorted by key, and an empty label or a value of 0 is left out. In the replacing row the
    // caller's app_name and evt_category win, but its session_id 999 does not.
    const std::vector<Row> rows = {
        {{"coreex", "downloadbehavior", "launch_1st", "", "0"},
         R"({"name":"launch_1st","params":{)" + app +
             R"(,"evt_category":"downloadbehavior","session_id":"SESSION"}})"},
        {{"core", "downloadbehavior", "downloadsuccessed", "official_12", "0"},
         R"({"name":"downloadsuccessed","params":{)" + app +
             R"(,"evt_category":"downloadbehavior","evt_label":"official_12","session_id":"SESSION"}})"},
        {{"coreex", "cat", "with_pairs", "lbl", "7", "k1", "v1", "a_key", "x"},
         R"({"name":"with_pairs","params":{"a_key":"x",)" + app +
             R"(,"evt_category":"cat","evt_label":"lbl","k1":"v1","session_id":"SESSION","value":7}})"},
        {{"coreex", "cat", "replacing", "", "-3", "session_id", "999", "app_name", "Other",
          "evt_category", "mine"},
         R"({"name":"replacing","params":{"app_arch":"mac64","app_id":"HOISTPRO","app_name":"Other",)"
         R"("app_version":"2.0.1","evt_category":"mine","session_id":"SESSION","value":-3}})"},
        {{"core", "cat", "escaped", "say \"h\u00e9\"\\", "0"},
         R"({"name":"escaped","params":{)" + app +
             R"(,"evt_category":"cat","evt_label":"say \"h\u00e9\"\\","session_id":"SESSION"}})"},
    };
    useKnownIdentity();
    start();
    host->command({"align"});
    int64_t before = timeNow();
    ASSERT_EQ(host->command({"init", kMeasurement, "HOISTPRODUCT", kGuid}), "init 0");
    int64_t after = timeNow();
    for (const auto &row : rows) {
        ASSERT_EQ(host->command(row.call), "ok");
    }
    ASSERT_EQ(waitForEvents(rows.size()), rows.size());
    std::string body;
    for (const auto &request : collector->requests()) {
        EXPECT_EQ(request.query, kQuery);
        EXPECT_EQ(request.target, "/mp/collect?" + kQuery);
        body += request.body;
    }
    std::string session = sessionIdOf(body);
    ASSERT_FALSE(session.empty()) << body;
    // The first accepted event moves the session on by one from the time init took. With before =
    // 100 and after = 101 the id must be 101 or 102.
    EXPECT_GE(std::stoll(session), before + 1);
    EXPECT_LE(std::stoll(session), after + 1);
    // The worker may have taken the first event alone; rebuild the bodies it must have sent.
    std::string expected;
    // Counts the rows used up by earlier requests. If the requests hold 1 and 4 events, the first
    // is rebuilt from rows[0] and the second from rows[1] to rows[4].
    size_t taken = 0;
    for (const auto &request : collector->requests()) {
        size_t n = parseJson(request.body)["events"].size();
        std::string events;
        for (size_t i = taken; i < taken + n; ++i) {
            events += (i > taken ? "," : "") + replaceAll(rows[i].expected, "SESSION", session);
        }
        expected += R"({"client_id":")" + kClientId + R"(","events":[)" + events + "]}\n";
        taken += n;
    }
    EXPECT_EQ(body, expected);
    host->command({"close"});
}

TEST_F(TallyLibraryTest, QueryIsSplitAtTheFirstSeparatorAndEmptyWithoutOne) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {kMeasurement, kQuery},
        // The URL parser ends the query at a "#": what follows is a fragment and never sent.
        {"G-ABC##one##two", "measurement_id=G-ABC&api_secret=one"},
        {"G-NOSEPARATOR", ""},
        {"##", "measurement_id=&api_secret="},
    };
    start();
    // One host serves the rows in turn, closing and starting the library again for each. The wait
    // comes before close, which would drop a queued event, and makes requests()[i] belong to row
    // i.
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(host->command({"init", rows[i].first, "id", kGuid}), "init 0");
        host->command({"core", "c", "q" + std::to_string(i), "", "0"});
        ASSERT_EQ(collector->waitFor(i + 1), i + 1);
        host->command({"close"});
        EXPECT_EQ(collector->requests()[i].query, rows[i].second);
        EXPECT_EQ(collector->requests()[i].target, "/mp/collect?" + rows[i].second);
    }
}

TEST_F(TallyLibraryTest, SixtyEventsLeaveInBatchesOf25_25_10SpacedBySecond) {
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    // Hold the worker in its one-second gap so that all 60 are queued before the next take.
    host->command({"core", "c", "first", "", "0"});
    ASSERT_EQ(collector->waitFor(1), 1u);
    ASSERT_EQ(host->command({"burst", "60", "many"}), "ok");
    ASSERT_EQ(collector->waitFor(4), 4u);
    auto requests = collector->requests();
    // Request 0 carries the event "first" alone, so the batches of the burst start at index 1: 60
    // events leave as 25, 25 and 10, four requests in all.
    std::vector<size_t> sizes;
    for (size_t i = 1; i < requests.size(); ++i) {
        sizes.push_back(parseJson(requests[i].body)["events"].size());
        // The gap runs from the previous answer to the next arrival, so a slow answer does not
        // shorten it.
        EXPECT_GE(requests[i].arrived - requests[i - 1].answered, 1s) << "request " << i;
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{25, 25, 10}));
    auto events = collectedEvents(*collector);
    // Burst labels count from 0 and come after "first", so events[1] has the label 0 and
    // events[60] the label 59. This also shows that the queue keeps its order.
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["params"]["evt_label"].asString(), std::to_string(i - 1));
    }
    // An idle worker takes a new event on its next poll.
    std::this_thread::sleep_for(1100ms);
    auto sent = std::chrono::steady_clock::now();
    host->command({"core", "c", "idle", "", "0"});
    ASSERT_EQ(collector->waitFor(5), 5u);
    // The pickup time is only recorded, not held against a bound, as it depends on the load of the
    // machine.
    RecordProperty("idle_pickup_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      collector->requests()[4].arrived - sent)
                                      .count()));
    host->command({"close"});
}

// The session id is the time of init, plus one for the first accepted event of the process. If the
// first init runs at 100, a and b share 101; if the second runs at 105, c carries 105, since the
// one advance is used up.
TEST_F(TallyLibraryTest, SessionAdvancesOnceOnTheFirstAcceptedEventOfTheProcess) {
    start();
    host->command({"core", "c", "before_init", "", "0"});  // no client: does not count
    host->command({"align"});
    int64_t t0 = timeNow();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    int64_t t1 = timeNow();
    host->command({"core", "c", "a", "", "0"});
    host->command({"core", "c", "b", "", "0"});
    // Both events must have arrived before close, which drops what is still queued.
    ASSERT_EQ(waitForEvents(2), 2u);
    host->command({"close"});
    host->command({"align"});
    int64_t t2 = timeNow();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    int64_t t3 = timeNow();
    host->command({"core", "c", "c", "", "0"});
    ASSERT_EQ(waitForEvents(3), 3u);
    auto events = collectedEvents(*collector);
    ASSERT_EQ(events[0]["name"].asString(), "a");
    int64_t first = std::stoll(events[0]["params"]["session_id"].asString());
    EXPECT_EQ(events[1]["params"]["session_id"], events[0]["params"]["session_id"]);
    EXPECT_GE(first, t0 + 1);
    EXPECT_LE(first, t1 + 1);
    int64_t second = std::stoll(events[2]["params"]["session_id"].asString());
    EXPECT_GE(second, t2);
    EXPECT_LE(second, t3);  // the construction time itself: not advanced
    host->command({"close"});
}

TEST_F(TallyLibraryTest, HaltRefusesNewEventsWhileQueuedOnesAreSent) {
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    // A batch holds at most 25 events, so 30 need at least two, a second apart; the last of them
    // should still be queued when halt comes.
    host->command({"burst", "30", "queued"});
    host->command({"halt"});
    host->command({"burst", "5", "refused"});
    ASSERT_EQ(waitForEvents(30), 30u) << testing::PrintToString(host->libraryLines());
    // A refused event that was queued after all would leave with the next batch.
    EXPECT_EQ(waitForEvents(31, kNextBatch), 30u);
    auto events = collectedEvents(*collector);
    EXPECT_EQ(events.size(), 30u);
    for (const auto &ev : events) {
        EXPECT_EQ(ev["name"].asString(), "queued");
    }
    host->command({"close"});
}

TEST_F(TallyLibraryTest, CloseDropsWhatIsQueued) {
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"core", "c", "first", "", "0"});
    // Once the first event has arrived, the worker is due for its one-second gap, so the 60 that
    // follow should still be queued when close comes.
    ASSERT_EQ(collector->waitFor(1), 1u);
    host->command({"burst", "60", "dropped"});
    EXPECT_EQ(host->command({"close"}).substr(0, 6), "closed");
    // finish waits for the process to end, so the count of 1 below is final and not just early.
    EXPECT_EQ(host->finish(), 0);
    EXPECT_EQ(collector->requests().size(), 1u);
}

TEST_F(TallyLibraryTest, CloseAbortsAStalledPost) {
    start(Collector::Answer::Stall);
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"core", "c", "stalled", "", "0"});
    // The request has reached the collector but gets no answer, so close meets the worker inside
    // the post.
    ASSERT_EQ(collector->waitFor(1), 1u);
    std::string closed = host->command({"close"});  // the collector never answers meanwhile
    ASSERT_EQ(closed.substr(0, 7), "closed ");
    RecordProperty("close_us", closed.substr(7));
    // 42 is libcurl's code for a transfer aborted by a callback, which tells this end from a
    // timeout or a lost connection.
    EXPECT_TRUE(host->waitForLibraryLine("curl commit fail 42"))
        << testing::PrintToString(host->libraryLines());
    EXPECT_EQ(host->finish(), 0);
}

// A second init without a close reports -1 and keeps the first client with its query, yet the
// client id and the app information change to the new values.
TEST_F(TallyLibraryTest, SecondInitializeIsRefusedButReplacesClientIdAndAppInfo) {
    const std::string otherGuid = "{11111111-2222-4333-8444-555555555555}";
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "FIRST", kGuid}), "init 0");
    ASSERT_EQ(host->command({"threads", "4", "50", "busy"}), "ok");
    // The worker is taking and posting batches while the identity is replaced.
    EXPECT_EQ(host->command({"init", "G-OTHER##other", "SECOND", otherGuid}), "init -1");
    host->command({"burst", "10", "after"});
    // 4 threads with 50 events each and the burst of 10 make 210. At 25 per batch that is nine or
    // more batches, a second apart, hence the longer limit.
    ASSERT_EQ(waitForEvents(210, 60s), 210u);
    auto identity =
        platform::readPlistDictionary(sandbox.identityFile("11111111-2222-4333-8444-555555555555"));
    ASSERT_TRUE(identity);
    std::string otherClient = identity->at("CEIPIdentifier").asString()->substr(1, 36);
    auto requests = collector->requests();
    for (const auto &request : requests) {
        EXPECT_EQ(request.query, kQuery);  // the query stays the first client's
    }
    // Only the last request is sure to carry the new id, as batches sent before the second init
    // still have the old one. For the same reason app_id is checked just on the events named
    // "after".
    EXPECT_EQ(parseJson(requests.back().body)["client_id"].asString(), otherClient);
    for (const auto &ev : collectedEvents(*collector)) {
        if (ev["name"].asString() == "after") {
            EXPECT_EQ(ev["params"]["app_id"].asString(), "SECOND");
        }
    }
    host->command({"close"});
}

TEST_F(TallyLibraryTest, InitializeFailuresAndStartedFlag) {
    start();
    EXPECT_EQ(host->command({"started"}), "started 0");
    // These GUIDs give -10, while -11 below stands for an identity that cannot be made or stored.
    // The failures leave the process usable: a later init in it succeeds.
    for (const std::string &guid : {std::string("(null)"), std::string(""), std::string("{")}) {
        EXPECT_EQ(host->command({"init", kMeasurement, "id", guid}), "init -10") << guid;
    }
    // A GUID that would lead the identity file out of its folder gets no identity.
    EXPECT_EQ(host->command({"init", kMeasurement, "id", "{../../escape}"}), "init -11");
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() + "/escape.plist"));
    // An unwritable identity folder: -11, and the next start tries again.
    std::string db = sandbox.dataDir() + "/db";
    { std::ofstream(db) << "not a folder"; }
    EXPECT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init -11");
    EXPECT_EQ(host->command({"started"}), "started 0");
    std::filesystem::remove(db);
    EXPECT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    EXPECT_EQ(host->command({"started"}), "started 1");
    host->command({"close"});
    // The flag tells that the library was started once in this process, not that it is running:
    // close leaves it at 1.
    EXPECT_EQ(host->command({"started"}), "started 1");
}

// With CEIP false in the identity file, event and eventex calls are dropped while core and coreex
// are sent. For raw the last field decides: 1 is sent, 0 is dropped.
TEST_F(TallyLibraryTest, CoreOnlyModeFromParticipationFalse) {
    Json::Value extra(Json::objectValue);
    extra["CEIP"] = false;
    useKnownIdentity(extra);
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"event", "c", "dropped_plain", "", "0"});
    host->command({"eventex", "c", "dropped_ex", "", "0", "k", "v"});
    host->command({"core", "c", "kept_core", "", "0"});
    host->command({"coreex", "c", "kept_core_ex", "", "0", "k", "v"});
    const std::string rawBody =
        R"({"client_id":"raw","events":[{"name":"raw_core","params":{"evt_category":"c"}}]})";
    host->command({"raw", "q=1", R"({"client_id":"raw","events":[{"name":"raw_plain"}]})", "0"});
    host->command({"raw", "q=1", rawBody, "1"});
    ASSERT_EQ(waitForEvents(3), 3u);
    EXPECT_EQ(waitForEvents(4, kNextBatch), 3u);  // a plain event kept after all
    // The names are compared without order, because raw events are posted on a thread of their own
    // and may overtake the queued ones.
    std::multiset<std::string> names;
    for (const auto &ev : collectedEvents(*collector)) {
        names.insert(ev["name"].asString());
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"kept_core", "kept_core_ex", "raw_core"}));
    host->command({"close"});
}

TEST_F(TallyLibraryTest, RawEventsPostUnchangedOnTheirOwnThreadWithoutInitialize) {
    const std::string body =
        R"({"client_id":"c","events":[{"name":"raw_event","params":{"evt_category":"x"}}]})";
    // No init is sent here: query and body come from the caller alone, so both must arrive exactly
    // as given.
    start();
    host->command({"raw", "measurement_id=G-RAW&api_secret=raw", body, "0"});
    ASSERT_EQ(collector->waitFor(1), 1u);
    EXPECT_EQ(collector->requests()[0].query, "measurement_id=G-RAW&api_secret=raw");
    EXPECT_EQ(collector->requests()[0].body, body);
    host->command({"raw", "q", "(null)", "1"});  // no body: nothing to post
    // Counting after the host has ended rules out a second post that is merely late.
    EXPECT_EQ(host->finish(), 0);
    EXPECT_EQ(collector->requests().size(), 1u);
}

TEST_F(TallyLibraryTest, TransportPrintsOnlyRejections) {
    for (auto answer : {Collector::Answer::NoContent, Collector::Answer::BadRequest}) {
        start(answer);
        ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
        host->command({"core", "c", "a", "", "0"});
        ASSERT_EQ(collector->waitFor(1), 1u);
        // Let the answer reach the worker: a close during the post would abort it.
        host->command({"sleep", "500"});
        host->command({"close"});
        // finish joins the reader, so libraryLines is complete below, and it ends this host before
        // the next round of the loop replaces the collector.
        host->finish();
        // A refused batch is dropped, and says so.
        auto expected = answer == Collector::Answer::BadRequest
                            ? std::vector<std::string>{"ga reject hit 400",
                                                       "tally gave up a batch of 1 events after 1 "
                                                       "posts"}
                            : std::vector<std::string>{};
        // The exact comparison also shows that nothing else was printed: an accepted batch gives
        // no line, and a refused one is posted once and not again.
        EXPECT_EQ(host->libraryLines(), expected);
    }
}

TEST_F(TallyLibraryTest, NullArguments) {
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    // A null category or name rejects the event, a null label is just left out, and a pair with a
    // null key or value is skipped. So two of the four coreex calls remain, and the nullparams
    // event is the third.
    host->command({"coreex", "(null)", "no_category", "", "0"});
    host->command({"coreex", "c", "(null)", "", "0"});
    host->command({"coreex", "c", "null_label", "(null)", "0"});
    host->command(
        {"coreex", "c", "null_pairs", "", "0", "(null)", "v1", "k2", "(null)", "k3", "v3"});
    host->command({"nullparams", "3"});
    ASSERT_EQ(waitForEvents(3), 3u);
    EXPECT_EQ(waitForEvents(4, kNextBatch), 3u);  // the nullparams call adds none
    auto events = collectedEvents(*collector);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["name"].asString(), "null_label");
    EXPECT_FALSE(events[0]["params"].isMember("evt_label"));
    EXPECT_EQ(events[1]["name"].asString(), "null_pairs");
    EXPECT_EQ(events[1]["params"]["k3"].asString(), "v3");
    EXPECT_FALSE(events[1]["params"].isMember("k2"));
    EXPECT_EQ(events[1]["params"].size(), 7u);  // 4 app_, category, session_id, k3
    EXPECT_EQ(events[2]["name"].asString(), "nullparams");
    // The first accepted event advanced the session; the skipped ones did not count.
    EXPECT_EQ(events[0]["params"]["session_id"], events[2]["params"]["session_id"]);
    host->command({"close"});
}

TEST_F(TallyLibraryTest, NoThreadNeverBringsTheHostDown) {
    if (!TallyHost::threadFailureAvailable()) {
        GTEST_SKIP() << "thread failure cannot be injected under a sanitizer";
    }
    HostOptions options;
    options.failThreads = true;
    start(Collector::Answer::NoContent, options);
    // Without a worker thread init has to fail and leave the library unstarted. Later calls must
    // still return, though their events are lost, and the host must exit with 0.
    EXPECT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init -1");
    EXPECT_EQ(host->command({"started"}), "started 0");
    EXPECT_EQ(host->command({"core", "c", "discarded", "", "0"}), "ok");
    EXPECT_EQ(host->command({"raw", "q", R"({"client_id":"c","events":[]})", "1"}), "ok");
    EXPECT_EQ(host->command({"close"}).substr(0, 6), "closed");
    EXPECT_EQ(host->finish(), 0);
    // Nothing arrives, not even from raw, which needs a thread of its own to post.
    EXPECT_EQ(collector->requests().size(), 0u);
}

TEST_F(TallyLibraryTest, IdentityFileIsCreatedOnceAndReadBack) {
    start();
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"core", "c", "a", "", "0"});
    ASSERT_EQ(collector->waitFor(1), 1u);
    host->command({"close"});
    // Ending the first process also frees its executable, which makeBundle overwrites when the
    // second host starts in the same sandbox.
    host->finish();
    auto identity = platform::readPlistDictionary(sandbox.identityFile(kGuidInner));
    ASSERT_TRUE(identity);
    ASSERT_EQ(identity->size(), 1u);
    const std::string *stored = identity->at("CEIPIdentifier").asString();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(isBracedLowerUuid(*stored)) << *stored;
    // The file keeps the braces and the request leaves them out: 36 characters from index 1 of the
    // 38.
    std::string clientId = stored->substr(1, 36);
    EXPECT_EQ(parseJson(collector->requests()[0].body)["client_id"].asString(), clientId);

    // A new process in the same sandbox can know the client id only from the file, so equal ids
    // show that it was read back and not made anew.
    auto second = std::make_unique<TallyHost>(sandbox, collector->endpoint());
    ASSERT_EQ(second->command({"init", kMeasurement, "id", kGuid}), "init 0");
    second->command({"core", "c", "b", "", "0"});
    ASSERT_EQ(collector->waitFor(2), 2u);
    second->command({"close"});
    EXPECT_EQ(parseJson(collector->requests()[1].body)["client_id"].asString(), clientId);
    EXPECT_EQ(platform::readPlistDictionary(sandbox.identityFile(kGuidInner)), identity);
}

}  // namespace
}  // namespace tally_test
