#pragma once
// One JSON request body per call, posted to the Measurement Protocol collection endpoint
// through the run-time-loaded libcurl.

#include <atomic>
#include <chrono>
#include <string>

#include "telemetry/curl_library.h"

namespace tally {

// The collection endpoint: $TALLY_ENDPOINT when set and not empty, else the build setting.
std::string collectionEndpoint();

// $TALLY_CA_BUNDLE: a file of trusted roots used instead of the system's, or empty. Peer and
// host verification stay on either way.
std::string trustedRootsFile();

// What became of one post, for the caller to keep or drop its batch.
struct PostOutcome {
    enum class Kind {
        Sent,       // 2xx
        Transient,  // no answer (network, name resolution, TLS, time-out), 3xx, 429 or 5xx
        Rejected,   // any other status: sending it again would be refused again
        NotSent,    // inert or cancelled: nothing to learn about the batch
    };
    Kind kind = Kind::NotSent;
    std::chrono::seconds retryAfter{0};  // the answer's Retry-After, 0 when absent
};

class GA4Reporter {
  public:
    // Loads libcurl when needed and prepares the handles of this reporter. Without libcurl the
    // reporter is inert: every sendHits returns at once.
    explicit GA4Reporter(const std::string &query);
    ~GA4Reporter();
    GA4Reporter(const GA4Reporter &) = delete;
    GA4Reporter &operator=(const GA4Reporter &) = delete;

    // One POST of `body`; a failure is also logged ("curl commit fail %d", "curl get resp
    // code fail %d", "ga reject hit %ld"). One thread at a time.
    PostOutcome sendHits(const std::string &body);

    // Aborts a post in progress and makes every later sendHits return without posting. Safe
    // from any thread while the reporter exists: it wakes the transfer from its wait, which
    // then ends at once, also while the resolver has not answered.
    void cancel();

    bool ready() const { return easy != nullptr && multi != nullptr; }

  private:
    static int cbProgress(void *user, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded);
    static size_t cbWrite(char *data, size_t size, size_t count, void *user);
    void setOptions(const std::string &body);
    CURLcode perform();
    PostOutcome outcomeOfAnswer();

    std::string url;                     // endpoint, then "?" and the query once ready
    std::string caBundle;                // trustedRootsFile() at construction
    curl_slist *headers = nullptr;       // "Content-Type: application/json"; owned
    CURL *easy = nullptr;                // owned; null when libcurl is unavailable
    CURLM *multi = nullptr;              // owned; runs `easy`, keeps its connection for reuse
    std::atomic<bool> cancelled{false};  // set by cancel (any thread), never cleared
    const CurlApi *api = nullptr;        // process-wide, outlives every reporter
};

}  // namespace tally
