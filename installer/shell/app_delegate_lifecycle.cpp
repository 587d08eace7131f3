// How the installer starts and ends as a process: the second-instance guard, the quit
// request, the front request (reopen), the log redirection and the one exit path.

#include <QApplication>
#include <QWidget>
#include <cstdio>

#include "installer/shell/alert_texts.h"
#include "installer/shell/app_delegate.h"
#include "installer/shell/bundle_info.h"
#include "installer/shell/event_names.h"
#include "installer/shell/tally_bridge.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/running_applications.h"
#include "platform/core/workspace.h"
#include "platform/ui/alerts.h"
#include "platform/ui/front_request.h"

namespace hoist {

bool AppDelegate::checkIsRunning() {
    const platform::Bundle *bundle = platform::Bundle::main();
    if (bundle == nullptr)
        return false;
    const auto running = services_.runningApplications->withBundleIdentifier(bundle->identifier());
    if (running.size() < 2)
        return false;
    for (const platform::RunningApplication &other : running) {
        if (other.bundlePath == bundle->path())
            continue;
        const std::string otherPath = other.bundlePath;
        // The main window never shows in this copy, so the alert stands on its own.
        platform::ui::AlertCenter::shared().beginSheet(
            nullptr, secondInstanceAlert(), [this, otherPath](int) {
                services_.workspace->openBundle(otherPath);
                delayExitAPP();
            });
        return true;
    }
    return false;
}

void AppDelegate::applicationShouldTerminate() {
    if (m_bCanDrectExit) {
        quitOrStopInstallation();
        return;
    }
    platform::ui::AlertCenter::shared().beginSheet(
        window, quitConfirmationAlert(), [this](int response) {
            if (response == platform::ui::kAlertFirstButtonReturn)
                quitOrStopInstallation();
        });
}

// An installation under way is stopped before its exchange, or finishes the exchange it has
// begun; the process ends when its worker reports, so no copy is ever left half in place.
void AppDelegate::quitOrStopInstallation() {
    if (!m_bInstalling) {
        delayExitAPP();
        return;
    }
    platform::logLine("Quit requested during the installation; ending when it has stopped");
    m_bQuitAfterInstall = true;
    m_installStop->store(true);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows)
        return true;
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

void AppDelegate::handleFrontRequest() {
    platform::logLine("Front request from another copy");
    const bool visible = window->isVisible();
    if (visible) {
        window->raise();
        window->activateWindow();
    }
    applicationShouldHandleReopen(visible);
}

void AppDelegate::initLog() {
    const std::string path = support_folder() + "/onlineInstall.log";
    if (platform::pathExists(path) && std::remove(path.c_str()) != 0) {
        platform::logFormat("Cannot remove the old log file %s; appending to it", path.c_str());
    }
    services_.redirectLog(path);
}

void AppDelegate::delayExitAPP() {
    CusCoreEventEx(events::kQuit, "");
    services_.pause(1.0);
    exitAPP();
}

void AppDelegate::exitAPP() {
    // The gate drops every event sent from now on (a run thread may still be sending) and
    // waits for those already inside the library before it is closed.
    tally_close();
    platform::ui::removeFrontRequestSocket();
    std::fflush(stdout);
    std::fflush(stderr);
    services_.endProcess(0);
}

}  // namespace hoist
