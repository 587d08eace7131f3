#pragma once
// A local analytics collector on 127.0.0.1: records every request with its time of arrival,
// query and body, and answers 204, 400, or stalls until told to stop. Over plain HTTP, or over
// TLS with a certificate for 127.0.0.1.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace hoist::test {
struct TlsFiles;
}

namespace tally_test {

// One answer of a script: a status and, when not empty, a Retry-After header.
struct ScriptedAnswer {
    int status;
    std::string retryAfter;
};

struct CollectedRequest {
    std::chrono::steady_clock::time_point arrived;   // when the handler began
    std::chrono::steady_clock::time_point answered;  // when the handler returned
    std::string target;                              // path with "?" and query, as sent
    std::string query;                               // the part after "?"
    std::string body;
    int status = 0;  // the status it was answered with (0 while stalled)
};

class Collector {
  public:
    enum class Answer { NoContent, BadRequest, Stall };

    // Serves TLS with `tls`'s certificate when given (it must outlive the collector).
    explicit Collector(Answer answer = Answer::NoContent,
                       const hoist::test::TlsFiles *tls = nullptr);
    ~Collector();

    // "http://127.0.0.1:PORT/mp/collect", or https with TLS
    std::string endpoint() const;

    // Waits up to `limit` for at least `count` requests; returns how many have arrived.
    size_t waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::vector<CollectedRequest> requests() const;
    // Ends every stalled answer (they then answer 204).
    void releaseStalls();
    // The next requests are answered from `answers`, in order; after them the collector answers
    // as it was constructed to.
    void script(std::vector<ScriptedAnswer> answers);
    // The bodies of the requests answered with a 2xx status, in arrival order.
    std::vector<std::string> acceptedBodies() const;

  private:
    void record(CollectedRequest request);
    std::optional<ScriptedAnswer> nextScripted();

    Answer answer_;
    std::string scheme_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<CollectedRequest> requests_;
    bool released_ = false;
    std::vector<ScriptedAnswer> script_;  // guarded by lock_; the next answers, first first
};

// Accepts TCP connections on 127.0.0.1 and never says a word, so a TLS handshake with it
// never completes. Counts the connections it accepted.
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();

    // "https://127.0.0.1:PORT/mp/collect"
    std::string endpoint() const;
    // Waits up to `limit` for at least `count` connections; returns how many were accepted.
    size_t waitForConnections(size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(20));

  private:
    void acceptLoop();

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> connections_;  // guarded by lock_; closed by the destructor
    bool stopping_ = false;         // guarded by lock_
};

}  // namespace tally_test
