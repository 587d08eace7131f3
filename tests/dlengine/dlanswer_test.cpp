// Range answers that bring nothing or other bytes than asked for: every attempt counts against
// the worker's retries, the session ends with a code, and nothing is spliced into the file.
#include <curl/curl.h>
#include <unistd.h>

#include "installer/dlengine/dlinfo.h"
#include "tests/dlengine/dl_session_fixture.h"

namespace hoist::test {
namespace {

constexpr size_t LENGTH = 60000;
constexpr size_t ATTEMPTS_PER_RANGE = 4;  // the first attempt and three retries

class DlAnswers : public DlSession {
  protected:
    // The file as a failed session must leave it: every range's next offset where it was, and
    // the next session against a sound server gives the exact content.
    void expect_untouched_and_resumable(const std::vector<int64_t> &next) {
        int32_t count = 0;
        std::vector<TrailerRecord> records;
        ASSERT_TRUE(read_trailer(target(), static_cast<int64_t>(LENGTH), &count, &records));
        ASSERT_EQ(static_cast<size_t>(count), next.size());
        EXPECT_EQ(read_file(target()).size(), LENGTH + 4 + 16 * next.size());
        for (size_t i = 0; i < next.size(); ++i) {
            EXPECT_EQ(records[i].next, next[i]) << "range " << i;
        }
        server->set_options(FaultOptions{});
        ASSERT_EQ(fetch(count), DL_OK);
        EXPECT_EQ(read_file(target()), content);
    }
};

// The next offsets of a fresh split of LENGTH bytes into n ranges.
std::vector<int64_t> fresh_starts(int32_t n) {
    std::vector<int64_t> starts;
    for (int32_t i = 0; i < n; ++i) {
        starts.push_back(static_cast<int64_t>(LENGTH) / n * i);
    }
    return starts;
}

struct AnswerCase {
    const char *what;
    RangeMode mode;
    uint64_t shrink_to;   // the content ranged requests see (0: unchanged)
    int64_t resume_from;  // a partial target holding the bytes before this offset (0: fresh)
    int32_t nparts;
    int32_t result;
    // The answer names another length: the session starts the file again from byte 0, up to
    // its limit of restarts, instead of spending the retries.
    bool changed = false;
};

class UnusableAnswers : public DlAnswers, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UnusableAnswers, EndTheSessionWithinTheRetryBudgetAndWriteNothing) {
    const AnswerCase &c = GetParam();
    serve(random_bytes(LENGTH));
    const size_t kept = static_cast<size_t>(c.resume_from);
    if (kept > 0) {
        write_partial(target(), content.substr(0, kept) + std::string(LENGTH - kept, '\0'), 1,
                      {{c.resume_from, static_cast<int64_t>(LENGTH) - 1}});
    }
    FaultOptions o;
    o.ranges = c.mode;
    o.shrink_to = c.shrink_to;
    server->set_options(o);
    EXPECT_EQ(fetch(c.nparts), c.result) << c.what;
    const size_t ranges = static_cast<size_t>(c.nparts);
    if (c.changed) {
        // The first launch and each restart, each within the retry budget of its ranges.
        const size_t launches = 1 + static_cast<size_t>(DLINFO_MAX_RESTARTS);
        EXPECT_GE(server->ranged_request_count(), launches) << c.what;
        EXPECT_LE(server->ranged_request_count(), launches * ranges * ATTEMPTS_PER_RANGE) << c.what;
        // Restarted from byte 0: what the old file held is gone rather than joined to new bytes.
        EXPECT_EQ(read_file(target()).substr(0, LENGTH), std::string(LENGTH, '\0')) << c.what;
        expect_untouched_and_resumable(fresh_starts(c.nparts));
        return;
    }
    EXPECT_EQ(server->ranged_request_count(), ATTEMPTS_PER_RANGE * ranges) << c.what;
    EXPECT_EQ(read_file(target()).substr(kept, LENGTH - kept), std::string(LENGTH - kept, '\0'))
        << c.what;
    expect_untouched_and_resumable(kept > 0 ? std::vector<int64_t>{c.resume_from}
                                            : fresh_starts(c.nparts));
}

// Answers that bring nothing: every attempt ends cleanly or with a refused status.
INSTANTIATE_TEST_SUITE_P(
    Barren, UnusableAnswers,
    ::testing::Values(AnswerCase{"206 with Content-Length 0", RangeMode::Empty, 0, 0, 1,
                                 DL_E_NO_PROGRESS},
                      AnswerCase{"206 with Content-Length 0 to three ranges", RangeMode::Empty, 0,
                                 0, 3, DL_E_NO_PROGRESS},
                      AnswerCase{"416 with an empty body: the file shrank below the resume offset",
                                 RangeMode::Honour, 30000, 40000, 1, DL_E_HTTP_STATUS - 416},
                      AnswerCase{"the file shrank after the probe", RangeMode::Honour, 30000, 0, 2,
                                 DL_E_CHANGED, true},
                      AnswerCase{"200 shorter than the resume offset", RangeMode::Ignore, 30000,
                                 40000, 1, DL_E_HTTP_STATUS - 416}),
    [](const auto &param_info) { return case_name(param_info.param.what); });

// Answers whose Content-Range names other bytes than asked for.
INSTANTIATE_TEST_SUITE_P(
    Mislabelled, UnusableAnswers,
    ::testing::Values(
        AnswerCase{"a changed total", RangeMode::OtherTotal, 0, 0, 1, DL_E_CHANGED, true},
        AnswerCase{"a changed total to two ranges", RangeMode::OtherTotal, 0, 0, 2, DL_E_CHANGED,
                   true},
        AnswerCase{"an end past the one asked for", RangeMode::LongEnd, 0, 0, 1, CURLE_WRITE_ERROR},
        AnswerCase{"an end past the one asked for to two ranges", RangeMode::LongEnd, 0, 0, 2,
                   CURLE_WRITE_ERROR}),
    [](const auto &param_info) { return case_name(param_info.param.what); });

// A server that answers every range with a properly labelled prefix of a few bytes: what came
// is kept, but the session ends within the retry budget instead of asking once per 100 bytes.
TEST_F(DlAnswers, AFewBytesPerAnswerEndTheSessionWithinTheRetryBudget) {
    constexpr int64_t TRICKLE = 100;
    serve(random_bytes(LENGTH));
    FaultOptions o;
    o.ranges = RangeMode::Trickle;
    server->set_options(o);
    EXPECT_EQ(fetch(2), DL_E_NO_PROGRESS);
    EXPECT_EQ(server->ranged_request_count(), ATTEMPTS_PER_RANGE * 2);
    std::vector<int64_t> next = fresh_starts(2);
    const std::string file = read_file(target());
    for (int64_t &start : next) {
        const size_t kept = static_cast<size_t>(start);
        const size_t came = ATTEMPTS_PER_RANGE * TRICKLE;
        EXPECT_EQ(file.substr(kept, came), content.substr(kept, came));
        start += static_cast<int64_t>(came);
    }
    expect_untouched_and_resumable(next);
}

}  // namespace
}  // namespace hoist::test
