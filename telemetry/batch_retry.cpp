#include "telemetry/batch_retry.h"

#include <algorithm>

namespace tally {

namespace {

// 1 s after the first failure, then doubling, never more than two minutes.
Clock::duration pauseAfter(int attempts) {
    auto pause = kFirstRetryPause * (1LL << std::min(attempts - 1, 16));
    return std::min<Clock::duration>(pause, kLongestRetryPause);
}

}  // namespace

bool keepForRetry(HeldBatch &batch, const PostOutcome &outcome, Clock::time_point now,
                  bool &gaveUp) {
    gaveUp = false;
    switch (outcome.kind) {
        case PostOutcome::Kind::Sent:
        case PostOutcome::Kind::NotSent:
            return false;
        case PostOutcome::Kind::Rejected:
            gaveUp = true;
            return false;
        case PostOutcome::Kind::Transient:
            break;
    }
    Clock::duration pause = pauseAfter(batch.attempts);
    if (outcome.retryAfter.count() > 0) {
        pause = std::max<Clock::duration>(
            pause, std::min<Clock::duration>(outcome.retryAfter, kLongestRetryAfter));
    }
    if (batch.attempts >= kMaxPostAttempts || now + pause - batch.firstTry > kMaxBatchAge) {
        gaveUp = true;
        return false;
    }
    batch.notBefore = now + pause;
    return true;
}

}  // namespace tally
