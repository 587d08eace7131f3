/*
 * Runs a client's jobs on one worker thread. startClient resets the flags before creating the
 * thread, threadEntry polls doJob until stopping is set, and stopClient sets it, aborts the
 * running job and joins. Queuing and posting stay with the derived class's hooks.
 */
#include "telemetry/ga_client_base.h"

#include <chrono>
#include <system_error>

namespace tally {

namespace {

constexpr int kMaxHitsPerJob = 25;
constexpr auto kIdlePoll = std::chrono::milliseconds(50);
constexpr auto kGapAfterJob = std::chrono::seconds(1);

}  // namespace

GAClientBase::~GAClientBase() {
    // A derived destructor has to stop the worker itself: by now its overrides are gone and
    // cancelJob is pure.
    stopClient();
}

bool GAClientBase::startClient(int coreOnlyFlag) {
    if (worker != nullptr || !prerStart()) {
        return false;
    }
    halted.store(false);
    coreOnly.store(coreOnlyFlag != 0);
    stopping.store(false);
    try {
        worker = std::make_unique<std::thread>(&GAClientBase::threadEntry, this);
    } catch (const std::system_error &) {
        return false;  // no thread: the client keeps accepting and discarding events
    }
    running.store(true);
    return true;
}

void GAClientBase::stopClient() {
    if (worker == nullptr) {
        return;
    }
    {
        // Set under the lock so that the change cannot fall between the worker's check and its
        // sleep, where the notification would be lost.
        std::lock_guard<std::mutex> guard(wakeLock);
        stopping.store(true);
    }
    wake.notify_all();
    cancelJob();
    worker->join();
    worker.reset();
    running.store(false);
}

bool GAClientBase::pause(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> guard(wakeLock);
    return !wake.wait_for(guard, duration, [this] { return stopping.load(); });
}

void GAClientBase::threadEntry(GAClientBase *client) {
    using Clock = std::chrono::steady_clock;
    if (client->stopping.load()) {
        return;
    }
    Clock::time_point last{};  // the clock's epoch: the first poll happens at once
    do {
        // Polling goes on during the gap, so about 20 polls pass between two jobs.
        if (Clock::now() - last >= kGapAfterJob && client->doJob(kMaxHitsPerJob)) {
            last = Clock::now();
        }
    } while (client->pause(kIdlePoll));
}

}  // namespace tally
