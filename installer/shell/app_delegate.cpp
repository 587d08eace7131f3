#include "installer/shell/app_delegate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "installer/dlengine/dlengine.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/running_applications.h"
#include "platform/core/system_information.h"
#include "platform/core/workspace.h"
#include "platform/ui/timer.h"

namespace hoist {
namespace {

// Both standard streams append to the log file from now on. Output buffered so far goes to
// the streams the process was started with.
void redirectStandardStreams(const std::string &path) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, platform::kPrivateFileMode);
    if (fd < 0) {
        platform::logFormat("Cannot open the log file %s", path.c_str());
        return;
    }
    fchmod(fd, platform::kPrivateFileMode);  // an old log that could not be removed as well
    if (dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) {
        platform::logFormat("Cannot redirect the output into %s", path.c_str());
    }
    close(fd);
    // A log is read while the installer runs: one line at a time reaches the file.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

// Ends the process at once: the standard streams are flushed, then _exit. Neither static
// destructors nor exit handlers run, so a thread that is still running (a detached install
// run, the engine's workers) never meets a destroyed object.
[[noreturn]] void endProcessNow(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace

AppServices AppServices::system() {
    AppServices services;
    services.systemInformation = &platform::SystemInformation::current();
    services.runningApplications = &platform::RunningApplications::system();
    services.workspace = &platform::Workspace::shared();
    services.timers = &platform::ui::TimerSource::mainRunLoop();
    services.redirectLog = redirectStandardStreams;
    services.pause = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    services.endProcess = endProcessNow;
    services.downloadProgress = [] { return dl_progress(); };
    services.detachThread = [](std::function<void()> work) {
        std::thread(std::move(work)).detach();
    };
    return services;
}

AppDelegate::AppDelegate(AppServices services, QObject *parent)
    : QObject(parent), services_(std::move(services)) {}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::eventFilter(QObject *watched, QEvent *event) {
    if (window != nullptr && watched == window && event->type() == QEvent::Close) {
        // The close button is the quit request; the process ends only through delayExitAPP.
        event->ignore();
        applicationShouldTerminate();
        return true;
    }
    if (pressDefaultButton(watched, event))
        return true;
    // The key monitor of the test views sees every key press of the application, in any
    // window (an open alert included), once: a press that its widget leaves unhandled travels
    // on to the widget's parents as the same event, and is not taken again there.
    if (event->type() == QEvent::KeyRelease) {
        monitoredKeyPress_ = nullptr;
    } else if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
               !isPropagatedKeyPress(static_cast<QWidget *>(watched), event)) {
        monitoredKeyPress_ = event;
        monitoredKeyWidget_ = static_cast<QWidget *>(watched);
        keyDown(static_cast<const QKeyEvent &>(*event));
    }
    return QObject::eventFilter(watched, event);  // the event goes on to its normal handling
}

bool AppDelegate::pressDefaultButton(QObject *watched, QEvent *event) {
    // Only a press that arrived at the window itself: the focused control (a link, the
    // button) handles its own Return before it travels up.
    if (window == nullptr || watched != window || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (btnInstall == nullptr || !btnInstall->isVisible() || !btnInstall->isEnabled())
        return false;
    btnInstall->click();
    return true;
}

bool AppDelegate::isPropagatedKeyPress(QWidget *watched, const QEvent *event) const {
    // A new event may lie where the last one lay; only the same event reaching a parent of
    // the widget it was taken at is the travelling one.
    return event == monitoredKeyPress_ && monitoredKeyWidget_ != nullptr &&
           watched != monitoredKeyWidget_ && watched->isAncestorOf(monitoredKeyWidget_);
}

}  // namespace hoist
