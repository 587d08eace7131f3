#include "platform/ui/main_thread.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/core/log.h"

namespace platform::ui {

bool isMainThread() {
    auto *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void runOnMainThread(std::function<void()> step) {
    auto *app = QCoreApplication::instance();
    if (app == nullptr) {
        logLine("runOnMainThread: no application object; step dropped");
        return;
    }
    QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
}

void runOnMainThreadAndWait(const std::function<void()> &step) {
    if (isMainThread()) {
        step();
        return;
    }
    auto *app = QCoreApplication::instance();
    if (app == nullptr) {
        logLine("runOnMainThreadAndWait: no application object; step dropped");
        return;
    }
    QMetaObject::invokeMethod(
        app, [&step] { step(); }, Qt::BlockingQueuedConnection);
}

}  // namespace platform::ui
