#include "telemetry/raw_senders.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "telemetry/curl_library.h"
#include "telemetry/ga4_reporter.h"

namespace tally {

namespace {

// How long exit waits for cancelled senders. A cancel wakes libcurl at once, so they end in
// well under a millisecond; the limit only bounds a sender stuck where no cancel reaches.
constexpr auto kExitWait = std::chrono::seconds(1);

// One raw post. Its thread touches `reporter` and `finished` only under the registry's lock.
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
    void run(RawSender *self, const std::string &query, const std::string &body);
    bool attach(RawSender *self, GA4Reporter *reporter);
    void detachReporter(RawSender *self);
    void finish(RawSender *self);
    std::list<RawSender> takeFinished();  // caller holds `lock`

    std::mutex lock;
    std::condition_variable changed;  // a sender finished
    std::list<RawSender> senders;     // guarded by `lock`; stable addresses for the threads
    bool exiting = false;             // guarded by `lock`; set once, by the exit handler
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
    {
        std::lock_guard<std::mutex> guard(lock);
        if (exiting) {
            return false;
        }
        ended = takeFinished();
        RawSender &self = senders.emplace_back();
        try {
            self.thread =
                std::thread(&RawSenders::run, this, &self, std::move(query), std::move(body));
        } catch (const std::system_error &) {
            senders.pop_back();
            return false;
        }
    }
    for (RawSender &sender : ended) {
        sender.thread.join();
    }
    return true;
}

void RawSenders::run(RawSender *self, const std::string &query, const std::string &body) {
    auto reporter = std::make_unique<GA4Reporter>(query);
    if (attach(self, reporter.get())) {
        reporter->sendHits(body);
    }
    detachReporter(self);
    reporter.reset();
    finish(self);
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

void RawSenders::finish(RawSender *self) {
    {
        std::lock_guard<std::mutex> guard(lock);
        self->finished = true;
    }
    changed.notify_all();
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
