#include "tests/telemetry/collector.h"

#include <httplib.h>

namespace tally_test {

Collector::Collector(Answer answer)
    : answer_(answer), server_(std::make_unique<httplib::Server>()) {
    server_->Post("/mp/collect", [this](const httplib::Request &req, httplib::Response &res) {
        CollectedRequest r;
        r.arrived = std::chrono::steady_clock::now();
        r.target = req.target;
        auto mark = r.target.find('?');
        r.query = mark == std::string::npos ? "" : r.target.substr(mark + 1);
        r.body = req.body;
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
        r.answered = std::chrono::steady_clock::now();
        record(std::move(r));
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The socket already listens, so requests wait in its backlog until the loop runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

Collector::~Collector() {
    releaseStalls();
    server_->stop();
    thread_.join();
}

std::string Collector::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/mp/collect";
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
    changed_.wait_for(guard, limit, [&] { return requests_.size() >= count; });
    return requests_.size();
}

std::vector<CollectedRequest> Collector::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void Collector::releaseStalls() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
    }
    changed_.notify_all();
}

}  // namespace tally_test
