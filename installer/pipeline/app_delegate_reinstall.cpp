// The reinstall dialog as the install run asks it: configured, placed over the centre of
// the main window and run modally.

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include "installer/pipeline/reinstall_window_controller.h"
#include "installer/shell/app_delegate.h"
#include "platform/core/log.h"

namespace hoist {

namespace {

// The dialog's centre on the main window's centre; a missing window counts as a zero frame.
// The dialog has its size already (applyTextColor fits it to its texts).
void placeOverMainWindow(QWidget *mainWindow, QDialog *dialog) {
    QRect main = mainWindow ? mainWindow->frameGeometry() : QRect(0, 0, 0, 0);
    QSize size = dialog->frameGeometry().size();
    dialog->move(static_cast<int>(main.x() + main.width() * 0.5 - size.width() * 0.5),
                 static_cast<int>(main.y() + main.height() * 0.5 - size.height() * 0.5));
}

}  // namespace

int32_t AppDelegate::showReInstallWindow() {
    ReInstallWindowController controller(window);
    if (!controller.window()) {
        platform::logLine("The reinstall dialog cannot be shown; taken as close");
        return ReInstallWindowController::kClose;
    }
    controller.changeTitleTextColor(dictRead.text("ReInstallTitleColor"));
    controller.changeInfoTextColor(dictRead.text("ReInstallInfoColor"));
    controller.applyTextColor();
    if (window) {
        window->raise();
        window->activateWindow();
    }
    placeOverMainWindow(window, controller.window());
    // The dialog never stands over an empty download bar: the bar and its line wait hidden
    // until the answer says whether a download follows.
    const bool barHidden = ProgressDownloading->isHidden();
    const bool lineHidden = textDownload->isHidden();
    ProgressDownloading->hide();
    textDownload->hide();
    const int32_t answer = controller.runModal();
    ProgressDownloading->setHidden(barHidden);
    textDownload->setHidden(lineHidden);
    return answer;
}

}  // namespace hoist
