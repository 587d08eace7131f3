// What real networks do to a download: broken connections and busy servers within the retry
// budget, and a file that changes on the server between an interruption and its resume.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "installer/dlengine/dlresume.h"
#include "installer/dlengine/dlretry.h"
#include "tests/dlengine/dl_session_fixture.h"

namespace hoist::test {
namespace {

// Splits evenly into 2, 4 and 8 ranges, 50000 bytes each for eight, while three ranges leave one
// byte over.
constexpr size_t LENGTH = 400000;

TEST(DlRetry, RetryAfterIsReadAsSecondsOrADateAndCapped) {
    char soon[64], past[64];
    // The date formatted from now has whole seconds and is parsed a moment later, so the wait it
    // asks for should be spent or nearly so; hence the bound of 1000 ms below instead of an exact
    // value.
    time_t now = time(nullptr);
    struct tm gmt;
    strftime(soon, sizeof(soon), "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&now, &gmt));
    time_t before = now - 3600;
    strftime(past, sizeof(past), "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&before, &gmt));
    // Results are milliseconds, and -1 marks a value that gives no wait. The same -1 goes into
    // dlretry_wait_ms as its second argument when the server named none.
    const std::pair<const char *, int64_t> cases[] = {
        {"2", 2000},
        {"0", 0},
        {"120", DLRETRY_MAX_WAIT_MS},  // capped
        {"99999999999999999999", -1},  // no number that fits
        {"-5", -1},
        {"soon", -1},
        {past, 0},                                               // already passed: at once
        {"Wed, 01 Jan 2099 00:00:00 GMT", DLRETRY_MAX_WAIT_MS},  // far ahead: capped
    };
    for (const auto &[value, ms] : cases) {
        EXPECT_EQ(dlretry_parse_retry_after(value), ms) << value;
    }
    EXPECT_LE(dlretry_parse_retry_after(soon), 1000) << soon;
}

// A plain TEST, without DlSession: that fixture's SetUp sets the first wait to 10 ms, and the
// waits here are expected in terms of DLRETRY_FIRST_WAIT_MS.
TEST(DlRetry, WaitsGrowAndStayBelowTheCap) {
    EXPECT_EQ(dlretry_wait_ms(1, -1), DLRETRY_FIRST_WAIT_MS);
    EXPECT_EQ(dlretry_wait_ms(2, -1), 2 * DLRETRY_FIRST_WAIT_MS);
    EXPECT_EQ(dlretry_wait_ms(3, -1), 4 * DLRETRY_FIRST_WAIT_MS);
    // Thirty-nine doublings would go far beyond 32 bits, so the cap has to hold for high attempt
    // numbers too, not just for the first product above it.
    EXPECT_EQ(dlretry_wait_ms(40, -1), DLRETRY_MAX_WAIT_MS);
    EXPECT_EQ(dlretry_wait_ms(1, 2000), 2000);  // the server's word first
    EXPECT_EQ(dlretry_wait_ms(1, 10 * DLRETRY_MAX_WAIT_MS), DLRETRY_MAX_WAIT_MS);
}

TEST_F(DlSession, OneResetPerRangeIsRetriedAndResumedWithinTheRun) {
    serve(random_bytes(LENGTH));
    for (int32_t n : {1, 8}) {
        std::remove(target().c_str());
        server->clear_log();
        FaultOptions o;
        o.drop_times = n;  // every range loses its first connection half-way
        // One range breaks after 200000 bytes, each of eight after 25000 of its 50000. First
        // answers and retries then add up to exactly 400000 bytes, which the last check relies on.
        o.drop_after = LENGTH / static_cast<uint64_t>(n) / 2;
        server->set_options(o);
        ASSERT_EQ(fetch(n), DL_OK) << n;
        EXPECT_EQ(read_file(target()), content) << n;
        // Each retry asks only for what was missing: nothing is served twice.
        EXPECT_EQ(server->ranged_body_bytes(), LENGTH) << n;
    }
}

TEST_F(DlSession, ResetsBeyondTheBudgetEndWithLibcurlsCodeAndAResumableFile) {
    serve(random_bytes(LENGTH));
    FaultOptions o;
    o.drop_times = 1000;
    // Four attempts bring at most 4000 of the 400000 bytes, so the download cannot finish. An
    // attempt that brought some bytes still uses up a retry.
    o.drop_after = 1000;
    server->set_options(o);
    EXPECT_EQ(fetch(1), CURLE_PARTIAL_FILE);
    EXPECT_EQ(server->ranged_request_count(), 4u);  // the first attempt and three retries
    // The trailer sits behind the full length: 4 bytes for the count and 16 for each range's
    // record, here 400020 bytes in all.
    EXPECT_EQ(read_file(target()).size(), LENGTH + 4 + 16);
}

TEST_F(DlSession, BusyServerIsAskedAgainAfterItsRetryAfter) {
    serve(random_bytes(LENGTH));
    FaultOptions o;
    o.busy_times = 1;
    o.retry_after = "2";
    server->set_options(o);
    auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(fetch(1), DL_OK);
    auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(read_file(target()), content);
    auto log = server->requests();
    // The probe, the refused request and its repeat. The checks below count from the end of the
    // log, so extra probe requests would not disturb them, and with fewer entries size() - 2 could
    // wrap around.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 2].status, 503);
    EXPECT_EQ(log.back().status, 206);
    // Not a timing bound: the second request must not come before the server allowed it.
    EXPECT_GE(waited, std::chrono::seconds(2));
}

TEST_F(DlSession, BusyServerBeyondTheBudgetEndsWithItsStatus) {
    serve(random_bytes(LENGTH));
    for (int32_t n : {1, 3}) {
        std::remove(target().c_str());
        server->clear_log();
        FaultOptions o;
        o.busy_times = 1000;
        o.retry_after = "0";
        server->set_options(o);
        EXPECT_EQ(fetch(n), DL_E_HTTP_STATUS - 503) << n;
        // The budget belongs to each range, not to the session: three ranges make 12 requests
        // before the status is reported.
        EXPECT_EQ(server->ranged_request_count(), 4u * static_cast<size_t>(n)) << n;
        EXPECT_EQ(read_file(target()).size(), LENGTH + 4 + 16 * static_cast<size_t>(n)) << n;
    }
}

// An interrupted download, then the file on the server replaced by another.
class ChangedFile : public DlSession {
  protected:
    // Leaves a partial target with n records in its trailer. Each connection breaks after an
    // eighth of a range, so four attempts reach half of it at most: with two ranges, 4 * 25000 of
    // 200000 bytes. A larger retry budget could let the download finish and break this setup. A
    // failed ASSERT ends only this helper, not the calling test.
    void interrupt(int32_t n, const FaultOptions &validators) {
        serve(random_bytes(LENGTH, 1));
        FaultOptions o = validators;
        o.drop_times = 1000;
        o.drop_after = LENGTH / static_cast<uint64_t>(n) / 8;
        server->set_options(o);
        ASSERT_NE(fetch(n), DL_OK);
        ASSERT_EQ(read_file(target()).size(), LENGTH + 4 + 16 * static_cast<size_t>(n));
    }
    // Returns the path of the record, not what it holds.
    std::string resume_record() const {
        char path[512];
        dlresume_path(target().c_str(), path, sizeof(path));
        return path;
    }
};

// With new_length equal to LENGTH the size gives nothing away, and only the ETag or the date can
// show that the file changed.
struct ChangeCase {
    const char *what;
    int32_t nparts;
    size_t new_length;
    const char *etag_before;
    const char *etag_after;
    const char *modified_before;
    const char *modified_after;
};

class ChangedFiles : public ChangedFile, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedFiles, AreDownloadedAgainFromByteZeroNeverSpliced) {
    const ChangeCase &c = GetParam();
    FaultOptions before;
    before.etag = c.etag_before;
    before.last_modified = c.modified_before;
    interrupt(c.nparts, before);
    EXPECT_TRUE(file_exists(resume_record()));

    // Another seed than the 1 used by interrupt(), so even at the same length the bytes differ and
    // a splice of old and new would fail the comparison.
    std::string replaced = random_bytes(c.new_length, 2);
    server->set_content(replaced);
    FaultOptions after;
    after.etag = c.etag_after;
    after.last_modified = c.modified_after;
    server->set_options(after);
    // Cleared after the interruption, so the byte count below covers the second session alone: at
    // most one copy of the new file, with no range fetched twice.
    server->clear_log();
    ASSERT_EQ(fetch(c.nparts), DL_OK) << c.what;
    EXPECT_EQ(read_file(target()), replaced) << c.what;
    EXPECT_FALSE(file_exists(resume_record())) << c.what;
    EXPECT_LE(server->ranged_body_bytes(), c.new_length) << c.what;
}

// The other sizes both grow and shrink the file. At 405000 bytes four ranges start at multiples of
// 101250 instead of 100000, so the old trailer's offsets no longer fit.
INSTANTIATE_TEST_SUITE_P(
    Validators, ChangedFiles,
    ::testing::Values(
        ChangeCase{"same size another ETag", 1, LENGTH, "\"v1\"", "\"v2\"", "", ""},
        ChangeCase{"same size another ETag to eight ranges", 8, LENGTH, "\"v1\"", "\"v2\"", "", ""},
        ChangeCase{"same size another date", 4, LENGTH, "", "", "Mon, 01 Jan 2024 00:00:00 GMT",
                   "Tue, 02 Jan 2024 00:00:00 GMT"},
        ChangeCase{"another size", 4, LENGTH + 5000, "", "", "", ""},
        ChangeCase{"another size to one range", 1, LENGTH - 5000, "\"v1\"", "\"v2\"", "", ""}),
    [](const auto &param_info) { return case_name(param_info.param.what); });

TEST_F(ChangedFile, ResumeNamesTheValidatorInIfRange) {
    FaultOptions v;
    v.etag = "\"v1\"";
    interrupt(2, v);
    // interrupt() puts its drops into a copy, so v still holds the ETag alone: the same file, now
    // over sound connections.
    server->set_options(v);
    server->clear_log();
    ASSERT_EQ(fetch(2), DL_OK);
    EXPECT_EQ(read_file(target()), content);
    for (const ServedRequest &r : server->requests()) {
        // Only the ranged requests of the download itself must carry the condition. With If-Range
        // a server sends the part only while the ETag still matches, and otherwise the whole new
        // file.
        if (!r.range.empty() && !r.probe) {
            EXPECT_EQ(r.if_range, "\"v1\"");
        }
    }
    // Only the missing parts were fetched.
    EXPECT_LT(server->ranged_body_bytes(), LENGTH);
}

TEST_F(ChangedFile, WithoutValidatorsTheResumeGoesOnAsBefore) {
    interrupt(2, FaultOptions{});
    server->set_options(FaultOptions{});
    server->clear_log();
    ASSERT_EQ(fetch(2), DL_OK);
    EXPECT_EQ(read_file(target()), content);
    EXPECT_LT(server->ranged_body_bytes(), LENGTH);
    for (const ServedRequest &r : server->requests()) {
        // Holds for the probe's requests as well as for the ranges.
        EXPECT_TRUE(r.if_range.empty());
    }
}

TEST_F(ChangedFile, PartialWithItsRecordIsResumableAndNothingElseIs) {
    FaultOptions v;
    v.etag = "\"v1\"";
    interrupt(3, v);
    EXPECT_TRUE(dl_partial_resumable(target().c_str()));
    // Without the record, cut short, or complete: nothing a later session can resume.
    const std::string partial = read_file(target());
    const std::string record = read_file(resume_record());
    std::remove(resume_record().c_str());
    EXPECT_FALSE(dl_partial_resumable(target().c_str()));
    // The record is put back first, so that the next check fails on the shortened trailer alone:
    // 400051 bytes instead of 400052. The temporary stream closes at the end of the statement, so
    // the bytes are on file before the check.
    std::ofstream(resume_record()) << record;
    std::ofstream(target(), std::ios::binary) << partial.substr(0, partial.size() - 1);
    EXPECT_FALSE(dl_partial_resumable(target().c_str()));
    std::ofstream(target(), std::ios::binary) << content;
    EXPECT_FALSE(dl_partial_resumable(target().c_str()));
    EXPECT_FALSE(dl_partial_resumable(dir.file("absent.bin").c_str()));
}

}  // namespace
}  // namespace hoist::test
