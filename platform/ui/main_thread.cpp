#include "platform/ui/main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "platform/core/log.h"

namespace platform::ui {
namespace {

// Steps on their way to the main thread, in the order they were queued. Qt's event queue
// carries one wake-up per step, but Qt's own locks are not instrumented, so ThreadSanitizer
// would not see through it that what the queuing thread wrote happens before the step runs.
// The steps therefore travel here under queueMutex, and the wake-ups carry nothing. A step is
// queued and its wake-up posted under the same lock, so the k-th wake-up runs the k-th step,
// in the order of Qt's queue.
struct QueuedStep {
    std::function<void()> step;
    std::shared_ptr<std::promise<void>> done;  // when a caller waits: set once the step ran
};

std::mutex queueMutex;
std::deque<QueuedStep> queuedSteps;              // guarded by queueMutex
QCoreApplication *watchedApplication = nullptr;  // guarded by queueMutex

// Main thread: the wake-up of one step.
void runNextStep() {
    QueuedStep next;
    {
        std::lock_guard lock(queueMutex);
        if (queuedSteps.empty())
            return;
        next = std::move(queuedSteps.front());
        queuedSteps.pop_front();
    }
    next.step();
    if (next.done)
        next.done->set_value();
}

// Queues the step and its wake-up; false without an application object. Steps whose wake-ups
// go with the application (it ends first) are dropped with it, and a caller waiting for one
// sees a broken promise instead of waiting for ever.
bool post(QueuedStep step) {
    std::lock_guard lock(queueMutex);
    auto *app = QCoreApplication::instance();
    if (app == nullptr)
        return false;
    if (watchedApplication != app) {
        watchedApplication = app;
        QObject::connect(app, &QObject::destroyed, [] {
            std::lock_guard dropping(queueMutex);
            queuedSteps.clear();
            watchedApplication = nullptr;
        });
    }
    queuedSteps.push_back(std::move(step));
    QMetaObject::invokeMethod(
        app, [] { runNextStep(); }, Qt::QueuedConnection);
    return true;
}

}  // namespace

bool isMainThread() {
    auto *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void runOnMainThread(std::function<void()> step) {
    if (!post({std::move(step), nullptr}))
        logLine("runOnMainThread: no application object; step dropped");
}

void runOnMainThreadAndWait(const std::function<void()> &step) {
    if (isMainThread()) {
        step();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    if (!post({step, std::move(done)})) {
        logLine("runOnMainThreadAndWait: no application object; step dropped");
        return;
    }
    try {
        finished.get();
    } catch (const std::future_error &) {
        logLine("runOnMainThreadAndWait: the application ended before the step ran; step dropped");
    }
}

}  // namespace platform::ui
