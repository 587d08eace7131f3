#include "telemetry/raw_senders.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "telemetry/curl_library.h"
#include "telemetry/ga4_reporter.h"
#include "telemetry/log_sink.h"

namespace tally {

namespace {

// How long exit waits for cancelled senders. A cancel wakes libcurl at once, so they end in
// well under a millisecond; the limit only bounds a sender stuck where no cancel reaches.
constexpr auto kExitWait = std::chrono::seconds(1);

struct RawPost {
    std::string query;
    std::string body;
};

// One sender thread. It touches `reporter` and `finished` only under the registry's lock.
struct RawSender {
    std::thread thread;               // joined once finished, by a later start or by exit
    GA4Reporter *reporter = nullptr;  // set while the sender may post
    bool finished = false;            // past its last use of libcurl
};

class RawSenders {
  public:
    bool start(std::string query, std::string body);
    // The exit handler: cancels every live sender and joins those that end within kExitWait.
    void cancelAllAtExit();

  private:
    void run(RawSender *self);
    std::optional<RawPost> next(RawSender *self);
    bool attach(RawSender *self, GA4Reporter *reporter);
    void detachReporter(RawSender *self);
    bool spawnSender();                   // caller holds `lock`
    std::list<RawSender> takeFinished();  // caller holds `lock`

    std::mutex lock;
    std::condition_variable changed;  // a sender finished
    std::list<RawSender> senders;     // guarded by `lock`; stable addresses for the threads
    std::deque<RawPost> waiting;      // guarded by `lock`; taken by the senders, oldest first
    bool exiting = false;             // guarded by `lock`; set once, by the exit handler
    std::atomic<bool> overflowLogged{false};
};

// Never destroyed: static destructors run at exit, maybe beside a sender that outlived the
// exit handler's wait.
RawSenders &registry() {
    static RawSenders *senders = new RawSenders;
    return *senders;
}

void cancelRawSendersAtExit() {
    registry().cancelAllAtExit();
}

bool RawSenders::start(std::string query, std::string body) {
    // libcurl is loaded and initialised here, before the exit handler is registered: exit
    // runs handlers in reverse order of registration, so this one runs before the handlers
    // OpenSSL registered during that initialisation.
    if (curlApi() == nullptr) {
        return false;
    }
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(cancelRawSendersAtExit); });
    std::list<RawSender> ended;
    bool accepted = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (exiting) {
            return false;
        }
        ended = takeFinished();
        if (waiting.size() < kMaxRawWaiting) {
            waiting.push_back({std::move(query), std::move(body)});
            accepted = senders.size() >= kMaxRawSenders || spawnSender();
            if (!accepted) {
                waiting.pop_back();
            }
        }
    }
    for (RawSender &sender : ended) {
        sender.thread.join();
    }
    if (!accepted && !overflowLogged.exchange(true)) {
        logLine("tally dropped a raw post: %zu are waiting for a sender", kMaxRawWaiting);
    }
    return accepted;
}

bool RawSenders::spawnSender() {
    RawSender &self = senders.emplace_back();
    try {
        self.thread = std::thread(&RawSenders::run, this, &self);
    } catch (const std::system_error &) {
        senders.pop_back();
        return !senders.empty();  // a live sender still takes the body
    }
    return true;
}

void RawSenders::run(RawSender *self) {
    while (std::optional<RawPost> post = next(self)) {
        auto reporter = std::make_unique<GA4Reporter>(post->query);
        if (attach(self, reporter.get())) {
            reporter->sendHits(post->body);  // no retry for a raw post
        }
        detachReporter(self);
    }
}

std::optional<RawPost> RawSenders::next(RawSender *self) {
    std::optional<RawPost> post;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!exiting && !waiting.empty()) {
            post = std::move(waiting.front());
            waiting.pop_front();
            return post;
        }
        self->finished = true;
    }
    changed.notify_all();
    return post;
}

bool RawSenders::attach(RawSender *self, GA4Reporter *reporter) {
    std::lock_guard<std::mutex> guard(lock);
    if (exiting) {
        return false;
    }
    self->reporter = reporter;
    return true;
}

void RawSenders::detachReporter(RawSender *self) {
    std::lock_guard<std::mutex> guard(lock);
    self->reporter = nullptr;
}

std::list<RawSender> RawSenders::takeFinished() {
    std::list<RawSender> ended;
    for (auto it = senders.begin(); it != senders.end();) {
        auto next = std::next(it);
        if (it->finished) {
            ended.splice(ended.end(), senders, it);
        }
        it = next;
    }
    return ended;
}

void RawSenders::cancelAllAtExit() {
    std::list<RawSender> ended;
    {
        std::unique_lock<std::mutex> guard(lock);
        exiting = true;
        waiting.clear();
        for (RawSender &sender : senders) {
            if (sender.reporter != nullptr) {
                sender.reporter->cancel();
            }
        }
        changed.wait_for(guard, kExitWait, [this] {
            for (const RawSender &sender : senders) {
                if (!sender.finished) {
                    return false;
                }
            }
            return true;
        });
        ended = takeFinished();
        for (RawSender &sender : senders) {
            sender.thread.detach();  // still running; the process ends around it
        }
    }
    for (RawSender &sender : ended) {
        sender.thread.join();
    }
}

}  // namespace

bool startRawSender(std::string query, std::string body) {
    return registry().start(std::move(query), std::move(body));
}

}  // namespace tally
