// The worker's rule for a failed batch: which outcomes keep it, the pause before each retry,
// Retry-After, and the bounds of attempts and age.

#include <gtest/gtest.h>

#include "telemetry/batch_retry.h"

namespace tally {
namespace {

using namespace std::chrono_literals;
using Kind = PostOutcome::Kind;

TEST(BatchRetryTest, OnlyPassingFailuresKeepTheBatch) {
    struct Row {
        Kind kind;
        bool kept;
        bool gaveUp;
    } rows[] = {
        {Kind::Sent, false, false},
        {Kind::NotSent, false, false},  // cancelled or inert: nothing to learn
        {Kind::Rejected, false, true},
        {Kind::Transient, true, false},
    };
    for (const Row &row : rows) {
        HeldBatch batch;
        batch.events = 3;
        batch.attempts = 1;
        batch.firstTry = Clock::now();
        bool gaveUp = true;
        EXPECT_EQ(keepForRetry(batch, {row.kind, {}}, batch.firstTry, gaveUp), row.kept);
        EXPECT_EQ(gaveUp, row.gaveUp);
    }
}

TEST(BatchRetryTest, PausesGrowAndRetryAfterCountsWithinBounds) {
    struct Row {
        int attempts;
        std::chrono::seconds retryAfter;
        Clock::duration pause;  // 0: given up
    } rows[] = {
        {1, 0s, 1s},      {2, 0s, 2s},  {3, 0s, 4s},
        {4, 0s, 8s},      {5, 0s, 16s}, {6, 0s, 0s},  // the sixth post was the last
        {1, 3s, 3s},                                  // the service asks for more than the pause
        {3, 1s, 4s},                                  // and for less: the pause stays
        {1, 3600s, 600s},                             // ten minutes at most
        {1, 590s, 590s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("attempts " + std::to_string(row.attempts) + ", Retry-After " +
                     std::to_string(row.retryAfter.count()));
        const Clock::time_point start = Clock::now();
        HeldBatch batch;
        batch.attempts = row.attempts;
        batch.firstTry = start;
        bool gaveUp = false;
        const bool kept = keepForRetry(batch, {Kind::Transient, row.retryAfter}, start, gaveUp);
        EXPECT_EQ(kept, row.pause != Clock::duration::zero());
        EXPECT_EQ(gaveUp, !kept);
        if (kept) {
            EXPECT_EQ(batch.notBefore - start, row.pause);
        }
    }
}

TEST(BatchRetryTest, ABatchOlderThanTenMinutesIsGivenUp) {
    const Clock::time_point start = Clock::now();
    HeldBatch batch;
    batch.attempts = 2;
    batch.firstTry = start - 9min - 59s;
    bool gaveUp = false;
    EXPECT_FALSE(keepForRetry(batch, {Kind::Transient, {}}, start, gaveUp));  // + 2 s pause
    EXPECT_TRUE(gaveUp);
    batch.firstTry = start - 9min;
    EXPECT_TRUE(keepForRetry(batch, {Kind::Transient, {}}, start, gaveUp));
}

}  // namespace
}  // namespace tally
