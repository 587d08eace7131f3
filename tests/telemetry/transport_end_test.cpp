// Posts cut short: a host that ends while a raw post is under way over TLS, and closes that
// meet a transfer in its handshake or stalled on its answer. Nothing crashes, and a cut post
// prints the one cancelled line whatever the transfer was doing.

#include <gtest/gtest.h>

#include "tests/support/tls_files.h"
#include "tests/telemetry/collector.h"
#include "tests/telemetry/tally_host.h"
#include "tests/telemetry/tally_test_support.h"

namespace tally_test {
namespace {

const std::string kRawBody =
    R"({"client_id":"c","events":[{"name":"raw_exit","params":{"evt_category":"x"}}]})";
const std::string kCancelledLine = "curl commit fail 42";

class TransportEndTest : public ::testing::Test {
  protected:
    // A host that trusts the collector's certificate.
    std::unique_ptr<TallyHost> trustingHost(const std::string &endpoint) {
        HostOptions options;
        options.caBundle = tls.cert;
        return std::make_unique<TallyHost>(sandbox, endpoint, options);
    }

    // Every line the library printed is the cancelled line (none when the post had ended).
    static void expectOnlyCancelledLines(TallyHost &host) {
        for (const std::string &line : host.libraryLines()) {
            EXPECT_EQ(line, kCancelledLine);
        }
    }

    Sandbox sandbox;
    hoist::test::TlsFiles tls;
};

TEST_F(TransportEndTest, RawPostOverTlsArrives) {
    Collector collector(Collector::Answer::NoContent, &tls);
    auto host = trustingHost(collector.endpoint());
    host->command({"raw", kQuery, kRawBody, "1"});
    ASSERT_EQ(collector.waitFor(1), 1u) << testing::PrintToString(host->libraryLines());
    EXPECT_EQ(collector.requests()[0].body, kRawBody);
    // The answer may still be on its way when the host ends: then the post is cut.
    EXPECT_EQ(host->finish(), 0);
    expectOnlyCancelledLines(*host);
}

// Exit 0 to 10 ms after the raw call: the post may be loading libcurl, connecting, in its
// handshake, sending or done. The exit must cut it short before libcurl's and OpenSSL's exit
// handlers run.
TEST_F(TransportEndTest, HostExitingDuringARawPostOverTlsEndsCleanly) {
    Collector collector(Collector::Answer::NoContent, &tls);
    int cut = 0;
    for (int run = 0; run < 50; ++run) {
        const int delayMicros = (run % 11) * 1000;
        SCOPED_TRACE("run " + std::to_string(run) + ", exit after " + std::to_string(delayMicros) +
                     " us");
        auto host = trustingHost(collector.endpoint());
        host->send({"rawexit", kQuery, kRawBody, std::to_string(delayMicros)});
        EXPECT_EQ(host->waitForExit(), 0);
        expectOnlyCancelledLines(*host);
        cut += host->libraryLines().empty() ? 0 : 1;
    }
    RecordProperty("posts_arrived", std::to_string(collector.requests().size()));
    RecordProperty("posts_cut", std::to_string(cut));
}

// The post waits for an answer that never comes; the exit cancels it and waits for the sender
// to end, so its cancelled line is printed before the process is gone.
TEST_F(TransportEndTest, HostExitingWhileARawPostAwaitsItsAnswerCancelsIt) {
    Collector collector(Collector::Answer::Stall, &tls);
    auto host = trustingHost(collector.endpoint());
    host->command({"raw", kQuery, kRawBody, "1"});
    ASSERT_EQ(collector.waitFor(1), 1u) << testing::PrintToString(host->libraryLines());
    const auto exiting = std::chrono::steady_clock::now();
    EXPECT_EQ(host->finish(), 0);
    RecordProperty("exit_us", std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - exiting)
                                                 .count()));
    EXPECT_EQ(host->libraryLines(), std::vector<std::string>{kCancelledLine});
}

// A peer that accepts the connection and never answers the TLS hello: the transfer is in its
// handshake when it is cut, by a close or by the host's exit.
TEST_F(TransportEndTest, PostCutDuringItsTlsHandshakePrintsTheCancelledLine) {
    struct Case {
        const char *name;
        std::vector<std::vector<std::string>> start;  // commands that begin the post
        std::vector<std::string> cut;                 // the command that cuts it
    };
    const std::vector<Case> cases = {
        {"close",
         {{"init", kMeasurement, "id", kGuid}, {"core", "c", "handshake", "", "0"}},
         {"close"}},
        {"exit", {{"raw", kQuery, kRawBody, "1"}}, {"exit"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SilentListener listener;
        auto host = trustingHost(listener.endpoint());
        for (const auto &command : c.start) {
            host->command(command);
        }
        ASSERT_EQ(listener.waitForConnections(1), 1u);
        host->command(c.cut);
        EXPECT_TRUE(host->waitForLibraryLine(kCancelledLine))
            << testing::PrintToString(host->libraryLines());
        EXPECT_EQ(host->finish(), 0);
        EXPECT_EQ(host->libraryLines(), std::vector<std::string>{kCancelledLine});
    }
}

}  // namespace
}  // namespace tally_test
