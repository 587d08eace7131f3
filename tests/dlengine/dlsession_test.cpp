// Download sessions: fresh splits, the probe's answers, resuming from the trailer and the
// limits of the session record.
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/dlengine/dl_session_fixture.h"

namespace hoist::test {
namespace {

// Runs whole downloads against a local server and compares three things with the content served:
// the target file, the trailer of an unfinished target, and the server's log of requests. A test
// calls serve first, may then prepare the target or the server's faults, and downloads last, so
// that the log shows which bytes were asked for again. Tests that read dl_progress call
// dl_download directly and release the session themselves, because the release sets progress back
// to zero.
struct SplitCase {
    size_t length;
    int32_t nparts;
};

class FreshSplit : public DlSession, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(FreshSplit, GivesTheExactBytesWithAtMostOneRequestPerRange) {
    serve(random_bytes(GetParam().length));
    ASSERT_EQ(fetch(GetParam().nparts), DL_OK);
    EXPECT_EQ(read_file(target()), content);  // exactly length bytes: the trailer is cut off
    auto log = server->requests();
    // One request for the probe and one for each range. It is an upper bound because ranges can be
    // empty: 5 bytes over 8 ranges give a part of 5 / 8 = 0, so only the last range has bytes to
    // ask for.
    EXPECT_LE(log.size(), static_cast<size_t>(GetParam().nparts) + 1);
    EXPECT_EQ(server->ranged_body_bytes(), content.size());
}

// Lengths that do not divide evenly leave the remainder to the last range: 1000003 over 7 gives
// six ranges of 142857 bytes and a last one of 142861.
INSTANTIATE_TEST_SUITE_P(Ranges, FreshSplit,
                         ::testing::Values(SplitCase{100000, 1}, SplitCase{100001, 2},
                                           SplitCase{1000003, 7}, SplitCase{3 * 1048576 + 5, 8},
                                           SplitCase{5, 8},  // fewer bytes than ranges
                                           SplitCase{9, 8},  // seven one-byte ranges
                                           SplitCase{1, 1}),
                         [](const auto &param_info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique, so two cases may not share both length
                             // and range count.
                             return "length_" + std::to_string(param_info.param.length) +
                                    "_ranges_" + std::to_string(param_info.param.nparts);
                         });

TEST_F(DlSession, ProgressIsComplete_AfterTheSessionAndZeroAfterRelease) {
    serve(random_bytes(70000));
    EXPECT_EQ(dl_progress(), 0.0);
    // Called directly so that the session still exists when progress is read below.
    ASSERT_EQ(dl_download(server->url().c_str(), target().c_str(), 3), DL_OK);
    EXPECT_EQ(dl_progress(), 100.0);
    dl_release();
    EXPECT_EQ(dl_progress(), 0.0);
    dl_release();  // nothing published: nothing happens
}

TEST_F(DlSession, InterruptedSessionLeavesATrailerThatTheNextOneResumes) {
    serve(random_bytes(400000));
    const int32_t n = 4;
    const uint64_t kept = 10000;
    const int64_t attempts = 4;  // a broken connection is retried three times
    FaultOptions drop;
    // Sixteen drops, enough to break all four attempts of all four ranges. With fewer, some range
    // would get an unbroken answer and finish.
    drop.drop_times = n * attempts;
    drop.drop_after = kept;
    server->set_options(drop);
    EXPECT_EQ(fetch(n), CURLE_PARTIAL_FILE);

    int32_t count = 0;
    std::vector<TrailerRecord> records;
    ASSERT_TRUE(read_trailer(target(), static_cast<int64_t>(content.size()), &count, &records));
    ASSERT_EQ(count, n);
    // The trailer follows the full-length content: a 4-byte count, then 16 bytes for each range,
    // here 400000 + 4 + 64 = 400068.
    EXPECT_EQ(read_file(target()).size(), content.size() + 4 + 16 * n);
    int64_t part = static_cast<int64_t>(content.size()) / n;
    for (int32_t i = 0; i < n; ++i) {
        // next is an absolute file offset, and each retry continues where the last attempt broke
        // off. Range 1 starts at 100000 and gains 4 * 10000 bytes, so its next is 140000.
        EXPECT_EQ(records[i].next, i * part + attempts * static_cast<int64_t>(kept)) << i;
        // last is inclusive: 199999 for range 1.
        EXPECT_EQ(records[i].last,
                  i == n - 1 ? static_cast<int64_t>(content.size()) - 1 : (i + 1) * part - 1);
    }

    // The next session takes the stored four ranges, not the caller's two, and asks only for
    // what is missing.
    server->set_options(FaultOptions{});
    // The counts below must cover the second session only.
    server->clear_log();
    ASSERT_EQ(dl_download(server->url().c_str(), target().c_str(), 2), DL_OK);
    EXPECT_EQ(dl_progress(), 100.0);
    dl_release();
    EXPECT_EQ(read_file(target()), content);
    EXPECT_EQ(server->ranged_request_count(), static_cast<size_t>(n));
    // 400000 - 160000 = 240000 bytes were still missing.
    EXPECT_EQ(server->ranged_body_bytes(), content.size() - n * attempts * kept);
    for (const ServedRequest &r : server->requests()) {
        if (!r.range.empty() && !r.probe) {
            int64_t first = -1;
            ASSERT_EQ(sscanf(r.range.c_str(), "bytes=%ld-", &first), 1);
            // Each request must start 40000 bytes into its range: 140000 - 40000 is a multiple of
            // the part size 100000.
            EXPECT_EQ((first - attempts * static_cast<int64_t>(kept)) % part, 0) << r.range;
        }
    }
}

TEST_F(DlSession, CompleteTargetReturnsAtOnceWithoutTransfer) {
    serve(random_bytes(50000));
    write_partial(target(), content, 0, {});
    // Cuts off the trailer. A file of exactly the content's length without one counts as complete.
    truncate(target().c_str(), static_cast<off_t>(content.size()));
    ASSERT_EQ(dl_download(server->url().c_str(), target().c_str(), 2), DL_OK);
    // No session is published on this path, so progress stays at zero although the result is
    // DL_OK.
    EXPECT_EQ(dl_progress(), 0.0);
    dl_release();
    EXPECT_EQ(server->ranged_request_count(), 0u);
    EXPECT_EQ(read_file(target()), content);
}

struct UnusableCase {
    const char *what;
    // Passed on separately from records, so the two can disagree: "short trailer" announces two
    // ranges but supplies one.
    int32_t count;
    std::vector<TrailerRecord> records;  // {-1, -1} stands for "the fresh record of range i"
    size_t stale_size;                   // when not 0: an older file of this many bytes
};

class UnusableTarget : public DlSession, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableTarget, IsDiscardedAndDownloadedAfresh) {
    serve(random_bytes(60000));
    const UnusableCase &c = GetParam();
    if (c.stale_size != 0) {
        std::ofstream(target(), std::ios::binary) << random_bytes(c.stale_size, 99);
    } else {
        // The body is all zeros, so any part of it wrongly kept would show up in the comparison
        // with content.
        write_partial(target(), std::string(content.size(), '\0'), c.count, c.records);
    }
    ASSERT_EQ(fetch(3), DL_OK) << c.what;
    EXPECT_EQ(read_file(target()), content) << c.what;
    EXPECT_EQ(server->ranged_body_bytes(), content.size()) << c.what;
    EXPECT_EQ(server->ranged_request_count(), 3u) << c.what;  // the caller's number of ranges
}

// Offsets refer to 60000 bytes of content. A next of last + 1 marks a finished range, so 30001
// after 29999 is one too far. The highest valid last is 59999, and 60003 would reach into the
// trailer's count.
INSTANTIATE_TEST_SUITE_P(
    Trailers, UnusableTarget,
    ::testing::Values(UnusableCase{"older smaller file", 0, {}, 1000},
                      UnusableCase{"short trailer", 2, {{0, 29999}}, 0},
                      UnusableCase{"no ranges", 0, {}, 0},
                      UnusableCase{"next beyond last + 1", 2, {{30001, 29999}, {30000, 59999}}, 0},
                      UnusableCase{"last byte in the trailer", 2, {{0, 29999}, {30000, 60003}}, 0},
                      UnusableCase{"ranges overlap", 2, {{0, 29999}, {20000, 59999}}, 0},
                      UnusableCase{"content not covered", 2, {{0, 29999}, {30000, 50000}}, 0}),
    [](const auto &param_info) { return case_name(param_info.param.what); });

TEST_F(DlSession, RefusesWhatTheRecordCannotHold) {
    serve("abc");
    std::string long_url = server->url("/" + std::string(4096, 'u'));
    EXPECT_EQ(dl_download(long_url.c_str(), target().c_str(), 1), DL_E_URL_INVALID);
    EXPECT_EQ(dl_download(nullptr, target().c_str(), 1), DL_E_URL_INVALID);
    std::string long_path = dir.path() + "/" + std::string(256, 'p');
    EXPECT_EQ(dl_download(server->url().c_str(), long_path.c_str(), 1), DL_E_PATH_TOO_LONG);
    EXPECT_EQ(dl_download(server->url().c_str(), target().c_str(), 0), DL_E_NPARTS_INVALID);
    EXPECT_EQ(dl_download(server->url().c_str(), target().c_str(), -3), DL_E_NPARTS_INVALID);
    EXPECT_EQ(dl_progress(), 0.0);
    // Refusal comes before any network or file access: not even the probe is sent, and no target
    // is created.
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(file_exists(target()));

    // The longest path the record holds is taken as it is.
    std::string path255 = dir.path() + "/" + std::string(254 - dir.path().size(), 'q');
    // Guards the arithmetic above: a directory path of 20 characters gets a slash and 234 more,
    // 255 in all.
    ASSERT_EQ(path255.size(), 255u);
    EXPECT_EQ(dl_download(server->url().c_str(), path255.c_str(), 1), DL_OK);
    dl_release();
    EXPECT_EQ(read_file(path255), "abc");
}

TEST_F(DlSession, ResultTextsNameEveryCode) {
    // This list is kept by hand, so a new code is checked only once it is added here.
    for (int32_t code : {0, -1001, -1002, -1005, -1006, -1007, -1008, -1009, -1012, -1013, -1021,
                         -1022, -1031, -1032, -1033}) {
        EXPECT_STRNE(dl_result_text(code), "unknown result code") << code;
    }
    EXPECT_STREQ(dl_result_text(CURLE_COULDNT_CONNECT), curl_easy_strerror(CURLE_COULDNT_CONNECT));
    EXPECT_STREQ(dl_result_text(-4242), "unknown result code");
}

}  // namespace
}  // namespace hoist::test
