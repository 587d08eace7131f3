/*
 * Brings the installer up inside an existing QApplication and runs its event loop. A missing
 * bundle or an unusable interface file returns 1 before any launch step. Otherwise the
 * front-request channel opens first, and then the controller's three launch calls run in a fixed
 * order, because each relies on what the one before it has set up.
 */
#include "installer/shell/app_main.h"

#include <QApplication>
#include <QWidget>

#include "installer/shell/app_delegate.h"
#include "platform/core/bundle.h"
#include "platform/core/log.h"
#include "platform/core/workspace.h"
#include "platform/ui/front_request.h"

namespace hoist {

int runApplication(QApplication &application) {
    // Only the controller's exit path ends the process.
    application.setQuitOnLastWindowClosed(false);
    const platform::Bundle *bundle = platform::Bundle::main();
    if (bundle == nullptr) {
        platform::logLine("hoist must run from inside its bundle (hoist.app/Contents/MacOS)");
        return 1;
    }
    // Lives until the process ends through exitAPP; never destroyed after the application.
    static AppDelegate *const delegate = new AppDelegate;
    const QString uiFile = QString::fromStdString(bundle->resourcesPath() + "/MainMenu.ui");
    if (!delegate->loadMainInterface(uiFile))
        return 1;

    // A local is enough: it stays alive as long as exec below is running.
    platform::ui::FrontRequestServer frontRequests;
    frontRequests.listen(bundle->path(), [] { delegate->handleFrontRequest(); });
    platform::systemWorkspace().setFrontRequest(
        [](const std::string &bundlePath) { return platform::ui::sendFrontRequest(bundlePath); });

    delegate->awakeFromNib();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    return application.exec();
}

}  // namespace hoist
