// Range workers: refused answers, writes that stay inside their range, a target deleted under
// them, stalls, the shared retry budget, failing writes, and progress read from another thread.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "installer/dlengine/dltesting.h"
#include "tests/dlengine/dl_session_fixture.h"

namespace hoist::test {
namespace {

constexpr long SHORT_LOW_SPEED_TIME_S = 1;

TEST_F(DlSession, WholeBodyAnswerToSeveralRangesFallsBackToOneRange) {
    serve(random_bytes(200000));
    FaultOptions o;
    o.ranges = RangeMode::Ignore;
    server->set_options(o);
    for (int32_t n : {2, 8}) {
        std::remove(target().c_str());
        server->clear_log();
        ASSERT_EQ(fetch(n), DL_OK) << n;
        EXPECT_EQ(read_file(target()), content) << n;
        // At most one refused answer per range, then one range from byte 0.
        EXPECT_LE(server->ranged_request_count(), static_cast<size_t>(n) + 1) << n;
        EXPECT_EQ(server->requests().back().range, "bytes=0-199999") << n;
    }
}

TEST_F(DlSession, WholeBodyAnswerToTheProbesRangeSplitsIntoOneRangeAtOnce) {
    serve(random_bytes(200000));
    FaultOptions o;
    o.ranges = RangeMode::Ignore;
    o.probe_faults = true;  // the probe's range is ignored too
    server->set_options(o);
    ASSERT_EQ(fetch(8), DL_OK);
    EXPECT_EQ(read_file(target()), content);
    std::vector<std::string> ranges;
    for (const ServedRequest &r : server->requests()) {
        ranges.push_back(r.range);
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{PROBE_RANGE, "bytes=0-199999"}));
    // The probe's whole-file answer was not read on: a little more than its header.
    EXPECT_LT(server->requests()[0].body_bytes, 100000u);
}

TEST_F(DlSession, WholeBodyAnswerToOneRangeLandsAtItsOffsets) {
    serve(random_bytes(200000));
    FaultOptions o;
    o.ranges = RangeMode::Ignore;
    server->set_options(o);
    ASSERT_EQ(fetch(1), DL_OK);
    EXPECT_EQ(read_file(target()), content);

    // Resumed from the middle: the answer starts at byte 0 all the same and must not be
    // written from the range's start.
    std::remove(target().c_str());
    FaultOptions drop;
    drop.drop_times = 4;  // the first attempt and its three retries
    drop.drop_after = 30000;
    server->set_options(drop);
    ASSERT_EQ(fetch(1), CURLE_PARTIAL_FILE);
    server->set_options(o);
    ASSERT_EQ(dl_download(server->url().c_str(), target().c_str(), 1), DL_OK);
    EXPECT_EQ(dl_progress(), 100.0);
    dl_release();
    EXPECT_EQ(read_file(target()), content);
}

TEST_F(DlSession, AnswerForAnotherOffsetIsRefused) {
    serve(random_bytes(30000));
    FaultOptions o;
    o.ranges = RangeMode::WrongStart;
    server->set_options(o);
    EXPECT_EQ(fetch(1), CURLE_WRITE_ERROR);
    int32_t count = 0;
    std::vector<TrailerRecord> records;
    ASSERT_TRUE(read_trailer(target(), 30000, &count, &records));
    EXPECT_EQ(records[0].next, 0);  // nothing was written
    EXPECT_EQ(read_file(target()).substr(0, 30000), std::string(30000, '\0'));
}

TEST_F(DlSession, BytesBeyondARangeAreNeverWritten) {
    serve(random_bytes(90000));
    FaultOptions o;
    o.ranges = RangeMode::Extra;  // every answer carries 4096 bytes of 'X' behind its range
    server->set_options(o);
    ASSERT_EQ(dl_download(server->url().c_str(), target().c_str(), 3), DL_OK);
    EXPECT_EQ(dl_progress(), 100.0);
    dl_release();
    EXPECT_EQ(read_file(target()), content);
    EXPECT_EQ(server->ranged_request_count(), 3u);  // a full range is done, not retried
}

TEST_F(DlSession, DeletedTargetEndsEveryWorkerWithoutRetry) {
    serve(random_bytes(400000));
    FaultOptions o;
    o.drip_piece = 2000;
    o.drip_pause = std::chrono::milliseconds(10);
    server->set_options(o);
    std::thread remover([this] {
        while (server->ranged_body_bytes() < 20000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::remove(target().c_str());
    });
    EXPECT_EQ(fetch(2), CURLE_WRITE_ERROR);
    remover.join();
    EXPECT_EQ(server->ranged_request_count(), 2u);
    EXPECT_FALSE(file_exists(target()));
}

TEST_F(DlSession, StallEndsTheAttemptAndTheRetryAsksOnlyForTheRest) {
    dltesting_set_low_speed_time(SHORT_LOW_SPEED_TIME_S);
    serve(random_bytes(100000));
    FaultOptions o;
    o.stall_times = 1;
    o.stall_after = 40000;
    // libcurl averages the speed over its last five seconds, so after bytes have arrived a
    // stall takes about six seconds to fall below 1 byte per second even with the short time.
    o.stall_for = std::chrono::milliseconds(15000);
    server->set_options(o);
    ASSERT_EQ(fetch(1), DL_OK);
    EXPECT_EQ(read_file(target()), content);
    std::vector<std::string> ranges;
    for (const ServedRequest &r : server->requests()) {
        if (!r.range.empty() && !r.probe) {
            ranges.push_back(r.range);
        }
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-99999", "bytes=40000-99999"}));
    dltesting_set_low_speed_time(0);
}

struct BudgetCase {
    const char *what;
    int stalls;    // leading answers that stall (time-outs); -1: every one
    int refusals;  // answers after them that are refused (wrong offset)
    int32_t result;
};

class RetryBudget : public DlSession, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(RetryBudget, IsThreeRetriesSharedByTimeoutsAndRefusedWrites) {
    dltesting_set_low_speed_time(SHORT_LOW_SPEED_TIME_S);
    serve(random_bytes(50000));
    const BudgetCase &c = GetParam();
    FaultOptions o;
    o.stall_times = c.stalls;
    o.stall_after = 0;  // before the first byte the speed is 0 at once: a time-out in ~1 s
    o.stall_for = std::chrono::milliseconds(4000);
    o.ranges = RangeMode::WrongStart;
    o.faulty_from = c.stalls < 0 ? 1000 : c.stalls;
    o.faulty_times = c.refusals;
    server->set_options(o);
    EXPECT_EQ(fetch(1), c.result) << c.what;
    EXPECT_EQ(server->ranged_request_count(), 4u) << c.what;
    if (c.result == DL_OK) {
        EXPECT_EQ(read_file(target()), content);
    }
    dltesting_set_low_speed_time(0);
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, RetryBudget,
    ::testing::Values(BudgetCase{"four time-outs", -1, 0, CURLE_OPERATION_TIMEDOUT},
                      BudgetCase{"three time-outs, then a refusal", 3, 1, CURLE_WRITE_ERROR},
                      BudgetCase{"two time-outs, a refusal, then success", 2, 1, DL_OK},
                      BudgetCase{"three refusals, then success", 0, 3, DL_OK}),
    [](const auto &param_info) { return case_name(param_info.param.what); });

// Runs one download in a child process whose files may not grow past limit bytes.
int fetch_with_file_limit(const std::string &url, const std::string &path, rlim_t limit) {
    pid_t pid = fork();
    if (pid == 0) {
        rlimit rl{limit, limit};
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        setrlimit(RLIMIT_FSIZE, &rl);
        execl(HOIST_FETCH, HOIST_FETCH, url.c_str(), path.c_str(), "1",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DlSession, TrailerCountThatCannotBeWrittenFailsTheCreation) {
    serve(random_bytes(100000));
    EXPECT_EQ(fetch_with_file_limit(server->url(), target(), 50000), 5);  // a file system failure
    EXPECT_FALSE(file_exists(target()));  // the half-made target is not left behind
    EXPECT_EQ(server->ranged_request_count(), 0u);
}

TEST_F(DlSession, FailingWritesEndTheAttemptAndUseTheRetryBudget) {
    serve(random_bytes(100000));
    // A resumable target whose missing part and trailer lie beyond what the child may write.
    write_partial(target(), content.substr(0, 60000) + std::string(40000, '\0'), 1,
                  {{60000, 99999}});
    EXPECT_EQ(fetch_with_file_limit(server->url(), target(), 60000), 5);  // file system
    EXPECT_EQ(server->ranged_request_count(), 4u);
    // Nothing was written at a wrong offset, and the file still resumes to the right bytes.
    ASSERT_EQ(fetch(1), DL_OK);
    EXPECT_EQ(read_file(target()), content);
}

TEST_F(DlSession, FailingWritesOfSeveralRangesEndTheirAttemptsAndUseTheirBudgets) {
    serve(random_bytes(600000));
    // Two ranges whose records, and the second range's missing data, lie beyond what the child
    // may write: each attempt of the first range writes at most one piece (64 KiB) before its
    // record fails, too little for four attempts to fill it.
    write_partial(target(),
                  content.substr(0, 10000) + std::string(390000, '\0') +
                      content.substr(400000, 50000) + std::string(150000, '\0'),
                  2, {{10000, 399999}, {450000, 599999}});
    EXPECT_EQ(fetch_with_file_limit(server->url(), target(), 400000), 5);  // file system
    EXPECT_EQ(server->ranged_request_count(), 8u);  // each range: one attempt and three retries
    ASSERT_EQ(fetch(2), DL_OK);
    EXPECT_EQ(read_file(target()), content);
}

// Answers the probe in full and cuts every ranged answer off inside its header block; the fault
// server only cuts bodies. Serves until destroyed.
class HeaderCutServer {
  public:
    explicit HeaderCutServer(std::string body) : body_(std::move(body)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            ADD_FAILURE() << "no listening socket";
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HeaderCutServer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/f.bin"; }

  private:
    void serve() {
        for (;;) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) {
                return;
            }
            std::string request;
            char buf[4096];
            ssize_t n = 0;
            while (request.find("\r\n\r\n") == std::string::npos &&
                   (n = read(c, buf, sizeof(buf))) > 0) {
                request.append(buf, static_cast<size_t>(n));
            }
            std::string answer = request.find("Range:") != std::string::npos
                                     ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-"
                                       "99/100\r\nContent-Length: 100\r\n"
                                     : "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body_;
            EXPECT_EQ(write(c, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
            close(c);
        }
    }
    std::string body_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(DlSession, HeaderLinesOfACutAnswerAreNeverWrittenAsContent) {
    HeaderCutServer cut(random_bytes(100));
    EXPECT_NE(dl_download(cut.url().c_str(), target().c_str(), 1), DL_OK);
    dl_release();
    int32_t count = 0;
    std::vector<TrailerRecord> records;
    ASSERT_TRUE(read_trailer(target(), 100, &count, &records));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(records[0].next, 0);  // nothing of the range counts as fetched
    EXPECT_EQ(read_file(target()).substr(0, 100), std::string(100, '\0'));
}

TEST_F(DlSession, ProgressIsReadableFromAnotherThreadWhileWorkersRun) {
    serve(random_bytes(600000));
    FaultOptions o;
    o.drip_piece = 8192;
    o.drip_pause = std::chrono::milliseconds(2);
    server->set_options(o);
    std::atomic<bool> done{false};
    std::vector<double> seen;
    std::thread reader([&] {
        while (!done) {
            seen.push_back(dl_progress());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int32_t rc = dl_download(server->url().c_str(), target().c_str(), 4);
    done = true;
    reader.join();
    ASSERT_EQ(rc, DL_OK);
    EXPECT_EQ(dl_progress(), 100.0);
    dl_release();
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(seen[i - 1], seen[i]);
        EXPECT_LE(seen[i], 100.0);
    }
}

}  // namespace
}  // namespace hoist::test
