#pragma once
// One JSON request body per call, posted to the Measurement Protocol collection endpoint
// through the run-time-loaded libcurl.

#include <atomic>
#include <mutex>
#include <string>

#include "telemetry/curl_library.h"

namespace tally {

// The collection endpoint: $TALLY_ENDPOINT when set and not empty, else the build setting.
std::string collectionEndpoint();

// $TALLY_CA_BUNDLE: a file of trusted roots used instead of the system's, or empty. Peer and
// host verification stay on either way.
std::string trustedRootsFile();

class GA4Reporter {
  public:
    // Loads libcurl when needed and prepares the one easy handle of this reporter. Without
    // libcurl the reporter is inert: every sendHits returns at once.
    explicit GA4Reporter(const std::string &query);
    ~GA4Reporter();
    GA4Reporter(const GA4Reporter &) = delete;
    GA4Reporter &operator=(const GA4Reporter &) = delete;

    // One POST of `body`; the outcome is only printed ("curl commit fail %d", "curl get resp
    // code fail %d", "ga reject hit %ld"). One thread at a time.
    void sendHits(const std::string &body);

    // Aborts a post in progress and makes every later sendHits return without posting. Safe
    // from any thread. The connection is shut down so that libcurl wakes from its wait at
    // once and meets the cancelled flag in its progress callback.
    void cancel();

    bool ready() const { return easy != nullptr; }

  private:
    static int cbProgress(void *user, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded);
    static size_t cbWrite(char *data, size_t size, size_t count, void *user);
    static curl_socket_t cbOpenSocket(void *user, curlsocktype purpose, curl_sockaddr *address);
    static int cbCloseSocket(void *user, curl_socket_t socket);
    void setOptions(const std::string &body);

    std::string url;                         // endpoint, then "?" and the query once ready
    std::string caBundle;                    // trustedRootsFile() at construction
    curl_slist *headers = nullptr;           // "Content-Type: application/json"; owned
    CURL *easy = nullptr;                    // owned; null when libcurl is unavailable
    std::atomic<bool> cancelled{false};      // set by cancel, never cleared
    const CurlApi *api = nullptr;            // process-wide, outlives every reporter
    std::mutex socketLock;                   // guards `socket` against its closing and reuse
    curl_socket_t socket = CURL_SOCKET_BAD;  // the open connection, if any
};

}  // namespace tally
