#pragma once
// The worker of an event client: one thread that asks the client for a job every 50 ms while
// idle and waits at least one second after each job done. It knows nothing of events; the
// client supplies three hooks.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tally {

class GAClientBase {
  public:
    GAClientBase() = default;
    virtual ~GAClientBase();
    GAClientBase(const GAClientBase &) = delete;
    GAClientBase &operator=(const GAClientBase &) = delete;

    // Starts the worker unless one runs or prerStart refuses. false also when no thread can
    // be created; the client then stays without a worker.
    bool startClient(int coreOnlyFlag);

    // Ends the worker: cancels its job in progress and joins it. Returns at once without one.
    void stopClient();

    bool started() const { return running.load(); }

    // Refuse every later event; the worker goes on with what is queued.
    void halt() { halted.store(true); }

  protected:
    virtual bool prerStart() = 0;         // may the worker start?
    virtual void cancelJob() = 0;         // abort the job in progress; called from another thread
    virtual bool doJob(int maxHits) = 0;  // true when a job was done

    std::atomic<bool> halted{false};
    std::atomic<bool> coreOnly{false};
    std::atomic<bool> stopping{false};

  private:
    static void threadEntry(GAClientBase *client);
    // Sleeps `duration` unless stopping is set meanwhile; returns whether to go on.
    bool pause(std::chrono::milliseconds duration);

    std::unique_ptr<std::thread> worker;
    std::atomic<bool> running{false};  // worker != nullptr, readable from event threads
    std::mutex wakeLock;               // pairs with `wake`; guards nothing else
    std::condition_variable wake;      // lets stopClient cut the worker's sleep short
};

}  // namespace tally
