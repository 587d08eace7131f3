#include "platform/ui/main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <future>
#include <memory>
#include <mutex>

#include "platform/core/log.h"

namespace platform::ui {
namespace {

// A step on its way to the main thread. Qt's event queue carries it, but Qt's own locks are not
// instrumented, so ThreadSanitizer would not see that what the queuing thread wrote before
// happens before the step runs; taking `mutex` on both sides makes that visible, and `done`
// does the same on the way back to a caller that waits.
struct Handover {
    std::mutex mutex;
    std::function<void()> step;  // guarded by mutex
    std::promise<void> done;     // set on the main thread once the step has run
};

std::shared_ptr<Handover> handoverOf(std::function<void()> step) {
    auto handover = std::make_shared<Handover>();
    std::lock_guard lock(handover->mutex);
    handover->step = std::move(step);
    return handover;
}

// Queues the handover on the main thread's event loop; false without an application object.
// Should the event be dropped unrun (the application goes first), the handover goes with it
// and a waiting caller sees a broken promise instead of waiting for ever.
bool post(std::shared_ptr<Handover> handover) {
    auto *app = QCoreApplication::instance();
    if (app == nullptr)
        return false;
    QMetaObject::invokeMethod(
        app,
        [handover = std::move(handover)] {
            std::function<void()> step;
            {
                std::lock_guard lock(handover->mutex);
                step = std::move(handover->step);
            }
            step();
            handover->done.set_value();
        },
        Qt::QueuedConnection);
    return true;
}

}  // namespace

bool isMainThread() {
    auto *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void runOnMainThread(std::function<void()> step) {
    if (!post(handoverOf(std::move(step))))
        logLine("runOnMainThread: no application object; step dropped");
}

void runOnMainThreadAndWait(const std::function<void()> &step) {
    if (isMainThread()) {
        step();
        return;
    }
    auto handover = handoverOf(step);
    std::future<void> finished = handover->done.get_future();
    if (!post(std::move(handover))) {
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
