#pragma once
// The worker's hold on a batch whose post failed for a reason that may pass: it is posted again
// after a growing pause (or the service's Retry-After), within a bound of attempts and age.

#include <chrono>
#include <cstddef>
#include <string>

#include "telemetry/ga4_reporter.h"

namespace tally {

using Clock = std::chrono::steady_clock;

constexpr int kMaxPostAttempts = 6;                      // the first post and five more
constexpr auto kMaxBatchAge = std::chrono::minutes(10);  // from the first attempt
constexpr auto kFirstRetryPause = std::chrono::seconds(1);
constexpr auto kLongestRetryPause = std::chrono::minutes(2);
constexpr auto kLongestRetryAfter = std::chrono::minutes(10);

// A batch taken off the queue and not yet sent or given up. Worker thread only.
struct HeldBatch {
    std::string body;             // the request body, posted unchanged each time
    size_t events = 0;            // how many events it carries
    int attempts = 0;             // posts made so far
    Clock::time_point firstTry;   // when the first post began
    Clock::time_point notBefore;  // the next post waits until then
};

// What to do with `batch` after a post of it ended with `outcome` at `now`: true to keep it
// for another attempt (its notBefore set), false when it is done with (sent, or given up).
// `gaveUp` is set when a batch is given up.
bool keepForRetry(HeldBatch &batch, const PostOutcome &outcome, Clock::time_point now,
                  bool &gaveUp);

}  // namespace tally
