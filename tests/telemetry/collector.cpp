#include "tests/telemetry/collector.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "tests/support/tls_files.h"

namespace tally_test {

namespace {

// A null `tls` selects the plain server; otherwise the TLS server is returned through the same
// base pointer, so the rest of the class need not know which it has.
std::unique_ptr<httplib::Server> makeServer(const hoist::test::TlsFiles *tls) {
    if (tls == nullptr) {
        return std::make_unique<httplib::Server>();
    }
    return std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
}

}  // namespace

Collector::Collector(Answer answer, const hoist::test::TlsFiles *tls)
    : answer_(answer), scheme_(tls ? "https" : "http"), server_(makeServer(tls)) {
    server_->Post("/mp/collect", [this](const httplib::Request &req, httplib::Response &res) {
        CollectedRequest r;
        r.arrived = std::chrono::steady_clock::now();
        r.target = req.target;
        auto mark = r.target.find('?');
        r.query = mark == std::string::npos ? "" : r.target.substr(mark + 1);
        r.body = req.body;
        if (std::optional<ScriptedAnswer> scripted = nextScripted()) {
            res.status = scripted->status;
            if (!scripted->retryAfter.empty()) {
                res.set_header("Retry-After", scripted->retryAfter);
            }
            r.status = res.status;
            r.answered = std::chrono::steady_clock::now();
            record(std::move(r));
            return;
        }
        if (answer_ == Answer::Stall) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                requests_.push_back(r);
            }
            changed_.notify_all();
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [this] { return released_; });
            res.status = 204;
            return;
        }
        res.status = answer_ == Answer::BadRequest ? 400 : 204;
        r.status = res.status;
        r.answered = std::chrono::steady_clock::now();
        record(std::move(r));
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The socket already listens, so requests wait in its backlog until the loop runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

Collector::~Collector() {
    // Must come first: a handler still waiting in Stall mode would keep the server's loop from
    // ending, and the join would block.
    releaseStalls();
    server_->stop();
    thread_.join();
}

std::string Collector::endpoint() const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/mp/collect";
}

void Collector::record(CollectedRequest request) {
    // The answer's time is taken before the response leaves and the arrival's after the
    // request came in, so a gap measured between them is never shorter than the client's.
    {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();
}

size_t Collector::waitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    // On a timeout the result is simply smaller than `count`; it may also be larger when more
    // requests came in.
    changed_.wait_for(guard, limit, [&] { return requests_.size() >= count; });
    return requests_.size();
}

std::vector<CollectedRequest> Collector::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::optional<ScriptedAnswer> Collector::nextScripted() {
    std::lock_guard<std::mutex> guard(lock_);
    if (script_.empty()) {
        return std::nullopt;
    }
    ScriptedAnswer next = script_.front();
    script_.erase(script_.begin());
    return next;
}

void Collector::script(std::vector<ScriptedAnswer> answers) {
    std::lock_guard<std::mutex> guard(lock_);
    script_ = std::move(answers);
}

std::vector<std::string> Collector::acceptedBodies() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> bodies;
    for (const auto &request : requests_) {
        if (request.status >= 200 && request.status <= 299) {
            bodies.push_back(request.body);
        }
    }
    return bodies;
}

void Collector::releaseStalls() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
    }
    changed_.notify_all();
}

SilentListener::SilentListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is zero, so bind lets the kernel pick one, and getsockname then writes
    // the real one back into `address`.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&SilentListener::acceptLoop, this);
}

SilentListener::~SilentListener() {
    {
        // Set before the shutdown, so the accept loop sees the flag when it wakes and leaves
        // instead of calling accept again.
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocking accept
    thread_.join();
    ::close(listener_);
    // The thread has been joined, so the list can be walked without the lock.
    for (int fd : connections_) {
        ::close(fd);
    }
}

std::string SilentListener::endpoint() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/mp/collect";
}

void SilentListener::acceptLoop() {
    for (;;) {
        // Called without the lock, since it can block indefinitely and both the destructor and
        // waitForConnections need the lock meanwhile.
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        if (fd >= 0) {
            // The descriptor is kept open and unread: closing it would end the client's handshake
            // instead of leaving it waiting.
            connections_.push_back(fd);
            changed_.notify_all();
        }
    }
}

size_t SilentListener::waitForConnections(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, limit, [&] { return connections_.size() >= count; });
    return connections_.size();
}

}  // namespace tally_test
