#pragma once
// HTTP(S) requests on libcurl: the installer's small remote files (carousel package, digest
// side file, remote configuration).
//
//   platform::UrlRequest request{.url = "https://example.org/a.zip"};
//   request.timeout = std::chrono::seconds(10);
//   platform::UrlResponse r = platform::loadUrl(request);          // blocks
//   if (r.ok() && r.statusCode == 200) use(r.body);
//
//   auto task = platform::loadUrlAsync(request, [](platform::UrlResponse r) {
//       // runs on the task's own worker thread
//   });
//
// TLS peer and host verification are always on: a certificate that does not verify against
// the trusted roots (the system's store, and `caBundlePath` or else the PEM file the
// environment variable HOIST_CA_BUNDLE names) makes the request fail. Redirects are followed
// (at most 10, http and https only, never from https to http). Only http:// and https://
// addresses are accepted. Proxies come from http_proxy, https_proxy and no_proxy.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct UrlRequest {
    std::string url;
    std::string method = "GET";  // GET, HEAD or POST
    HttpHeaders headers;         // extra request header fields
    std::string body;            // sent with POST
    // Whole-transfer limit (connection, redirects and body); a request still running then
    // fails with a time-out error. Zero: none.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // Idle limit: a request that receives nothing (no header, no body byte) for this long
    // fails with a time-out error, however long it has run. Zero: none. Checked about once a
    // second, so it ends the request up to a second late.
    std::chrono::milliseconds idleTimeout{0};
    // A body larger than this fails the request instead of growing without bound.
    std::size_t maxBodyBytes = 64u * 1024 * 1024;
    // PEM file of trusted roots; empty means the system's store. Verification stays on either
    // way: this only chooses what to trust (tests use it for a private root).
    std::string caBundlePath;
};

struct UrlResponse {
    // HTTP status of the final answer; 0 when no answer arrived.
    long statusCode = 0;
    // Header fields of the final answer in the order received, names as sent.
    HttpHeaders headers;
    std::string body;
    // Empty when an answer arrived (whatever its status); otherwise what went wrong, e.g.
    // "Timeout was reached: Operation timed out after 200 milliseconds with 0 bytes received".
    std::string error;

    bool ok() const { return error.empty(); }
    // First header field with this name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // "{Content-Length: 12, Content-Type: text/plain}": every field, for log lines.
    std::string headersDescription() const;
};

// Performs the request on the calling thread and returns when it has finished or failed.
UrlResponse loadUrl(const UrlRequest &request);

// A request running on a worker thread of its own.
class UrlTask {
  public:
    using Completion = std::function<void(UrlResponse)>;

    UrlTask(UrlRequest request, Completion completion);
    // Cancels and waits for the worker: after destruction the completion is not running and
    // will not run. Destroyed from inside its own completion, it lets the worker finish alone.
    ~UrlTask();
    UrlTask(const UrlTask &) = delete;
    UrlTask &operator=(const UrlTask &) = delete;

    // Aborts the transfer soon; a completion that has not started yet is not called.
    void cancel() { state_->cancelled = true; }
    // Blocks until the worker has finished (completion included). Returns at once when called
    // from the completion itself.
    void wait();
    bool finished() const { return state_->finished; }

  private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::atomic<bool> finished{false};
    };
    // Shared with the worker, so that a task released by its own completion stays valid.
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread worker_;
};

// Starts the request; `completion` runs exactly once on the worker thread with the result,
// unless the task is cancelled or destroyed first. Keep the task alive until then.
std::unique_ptr<UrlTask> loadUrlAsync(UrlRequest request, UrlTask::Completion completion);

}  // namespace platform
