// What becomes of a batch when the collector fails, refuses or is not there: retries with their
// pauses, Retry-After, the bounded queue with its drop count, the bounded flush, and a close
// that does not wait for a resolver that never answers.

#include <gtest/gtest.h>

#include <set>

#include "tests/telemetry/collector.h"
#include "tests/telemetry/mp_rules.h"
#include "tests/telemetry/tally_host.h"
#include "tests/telemetry/tally_test_support.h"

namespace tally_test {
namespace {

using namespace std::chrono_literals;

// Every label of every event in `bodies`, in order.
std::vector<std::string> labelsOf(const std::vector<std::string> &bodies) {
    std::vector<std::string> labels;
    for (const auto &body : bodies) {
        const Json::Value root = parseJson(body);
        for (const auto &ev : root["events"]) {
            labels.push_back(ev["params"]["evt_label"].asString());
        }
    }
    return labels;
}

std::vector<std::string> numbered(int count) {
    std::vector<std::string> labels;
    for (int i = 0; i < count; ++i) {
        labels.push_back(std::to_string(i));
    }
    return labels;
}

// The host's "flush" answer: the events still unsent.
int unsentAfterFlush(TallyHost &host, int millis) {
    std::string answer = host.command({"flush", std::to_string(millis)});
    return std::stoi(answer.substr(6));
}

class DeliveryTest : public ::testing::Test {
  protected:
    TallyHost &start(const std::string &endpoint, HostOptions options = {}) {
        host = std::make_unique<TallyHost>(sandbox, endpoint, options);
        EXPECT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
        return *host;
    }

    Sandbox sandbox;
    std::unique_ptr<TallyHost> host;
};

// 500, then 200, then 204: the failed batch is posted again, and every event is accepted once,
// in order.
TEST_F(DeliveryTest, AServerErrorIsRetriedAndEveryEventArrivesOnce) {
    Collector collector;
    collector.script({{500, ""}, {200, ""}});
    start(collector.endpoint());
    host->command({"burst", "40", "retried"});
    EXPECT_EQ(unsentAfterFlush(*host, 20000), 0);
    auto requests = collector.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].status, 500);
    EXPECT_EQ(requests[1].body, requests[0].body);  // the same batch, unchanged
    EXPECT_EQ(requests[1].status, 200);
    EXPECT_EQ(requests[2].status, 204);
    EXPECT_GE(requests[1].arrived - requests[0].answered, 1s);
    EXPECT_EQ(labelsOf(collector.acceptedBodies()), numbered(40));
    EXPECT_EQ(host->command({"dropped"}), "dropped 0");
    host->command({"close"});
    EXPECT_TRUE(host->waitForLibraryLine("ga reject hit 500"));
}

TEST_F(DeliveryTest, TooManyRequestsWaitsForRetryAfter) {
    Collector collector;
    collector.script({{429, "3"}});
    start(collector.endpoint());
    host->command({"coreex", "c", "throttled", "0", "0"});
    EXPECT_EQ(unsentAfterFlush(*host, 20000), 0);
    auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].status, 429);
    EXPECT_EQ(requests[1].body, requests[0].body);
    // Longer than the pause after a first failure (one second): the service's wish counts.
    EXPECT_GE(requests[1].arrived - requests[0].answered, 3s);
    host->command({"close"});
}

// A 4xx other than 429 would be refused again: the batch is dropped with its log line and
// counted, and the next batch goes on.
TEST_F(DeliveryTest, ARefusedBatchIsDroppedAndCounted) {
    Collector collector;
    collector.script({{400, ""}});
    start(collector.endpoint());
    host->command({"coreex", "c", "refused", "0", "0"});
    ASSERT_EQ(collector.waitFor(1), 1u);
    host->command({"coreex", "c", "accepted", "1", "0"});
    EXPECT_EQ(unsentAfterFlush(*host, 20000), 0);
    EXPECT_EQ(labelsOf(collector.acceptedBodies()), std::vector<std::string>{"1"});
    EXPECT_EQ(host->command({"dropped"}), "dropped 1");
    EXPECT_TRUE(host->waitForLibraryLine("tally gave up a batch of 1 events after 1 posts"));
    host->command({"close"});
}

// Nothing listens: every post is refused at connect. The queue keeps at most 10,000 events;
// older ones are dropped and counted, so that what is unsent and what was dropped make up
// every event sent.
TEST_F(DeliveryTest, WithTheCollectorDownTheQueueStaysBoundedAndCountsWhatItDrops) {
    start("http://127.0.0.1:1/mp/collect");
    host->command({"burst", "12000", "unreachable"});
    int unsent = unsentAfterFlush(*host, 0);
    std::string dropped = host->command({"dropped"});
    EXPECT_LE(unsent, 10000 + 25);
    EXPECT_EQ(std::stoll(dropped.substr(8)) + unsent, 12000);
    EXPECT_TRUE(host->waitForLibraryLine("tally dropped the oldest events: the queue is full"));
    EXPECT_EQ(host->command({"close"}).substr(0, 7), "closed ");
}

TEST_F(DeliveryTest, FlushIsBoundedAndReportsWhatIsLeft) {
    Collector collector(Collector::Answer::Stall);
    start(collector.endpoint());
    host->command({"burst", "30", "stalled"});
    ASSERT_EQ(collector.waitFor(1), 1u);
    EXPECT_EQ(unsentAfterFlush(*host, 100), 30);  // the post of 25 hangs; 5 wait behind it
    collector.releaseStalls();
    EXPECT_EQ(unsentAfterFlush(*host, 20000), 0);
    host->command({"close"});
    EXPECT_EQ(host->command({"flush", "10"}).substr(0, 8), "flush -2");  // no client
}

// The resolver takes the question and never answers (a network namespace whose resolv.conf
// names a silent socket on its own loopback). A close comes while the post waits for it; it
// must not wait for the resolver's own time-out (ten seconds here).
TEST_F(DeliveryTest, CloseDoesNotWaitForAResolverThatNeverAnswers) {
    if (!TallyHost::namespacesAvailable()) {
        GTEST_SKIP() << "no network namespaces on this machine";
    }
    HostOptions options;
    options.stalledDns = true;
    host = std::make_unique<TallyHost>(sandbox, "http://collector.hoist.test/mp/collect", options);
    ASSERT_EQ(host->command({"blackholedns"}), "blackholedns 0");
    ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
    host->command({"coreex", "c", "unresolved", "", "0"});
    host->command({"sleep", "200"});  // the worker is inside the resolver's wait
    std::string closed = host->command({"close"});
    ASSERT_EQ(closed.substr(0, 7), "closed ");
    RecordProperty("close_us", closed.substr(7));
    EXPECT_LT(std::stoll(closed.substr(7)), 5'000'000) << "close waited for the resolver";
    EXPECT_EQ(host->finish(), 0);
}

}  // namespace
}  // namespace tally_test
