#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "installer/shell/app_delegate.h"
#include <QApplication>
#include <QTextDocumentFragment>
#include <cstdlib>
#include "installer/shell/app_main.h"
#include "platform/ui/interface_loader.h"
#include "platform/ui/timer.h"
namespace hoist {
AppDelegate::AppDelegate(AppServices services, QObject *parent)
    : QObject(parent), services_(std::move(services)) {}
AppDelegate::~AppDelegate() = default;
AppServices AppServices::system() {
    return {};
}
int runApplication(QApplication &a) {
    return a.exec();
}
bool AppDelegate::eventFilter(QObject *w, QEvent *e) {
    return QObject::eventFilter(w, e);
}
bool AppDelegate::loadMainInterface(const QString &uiFilePath) {
    return false;
}
bool AppDelegate::connectOutlets(QWidget *loadedWindow) {
    return false;
}
void AppDelegate::registerInterfaceClasses(platform::ui::InterfaceLoader &loader) {}
void AppDelegate::awakeFromNib() {}
void AppDelegate::applicationWillFinishLaunching() {}
void AppDelegate::applicationDidFinishLaunching() {}
void AppDelegate::checkHwMachine() {}
void AppDelegate::displayViewController() {}
void AppDelegate::viewChangeForDownloading() {}
void AppDelegate::updateInitUI() {}
void AppDelegate::updateUI() {}
void AppDelegate::setButtonTitleColor() {}
QTextDocumentFragment AppDelegate::stringFromHTML(const QString &html, const QFont *font) {
    return {};
}
void AppDelegate::startVirtualProgress() {}
void AppDelegate::updateVirtualProgress() {}
void AppDelegate::stopVirtualProgress() {}
platform::ui::Timer &AppDelegate::ensureShowTimer() {
    return *showTimer;
}
void AppDelegate::fireShowTimer() {}
void AppDelegate::clearShowTimer() {}
void AppDelegate::countTime() {}
void AppDelegate::changeDownloadingValue(double value) {}
void AppDelegate::changeDownloadingColor(const std::optional<std::string> &colorText) {}
void AppDelegate::keyDown(const QKeyEvent &event) {}
void AppDelegate::viewChangeForTest() {}
void AppDelegate::checkIsRunning() {}
void AppDelegate::applicationShouldTerminate() {}
bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    return false;
}
void AppDelegate::initLog() {}
void AppDelegate::exitAPP() {
    std::exit(0);
}
void AppDelegate::delayExitAPP() {
    std::exit(0);
}
void AppDelegate::CusCoreEventEx(const std::string &action, const char *label) {}
void AppDelegate::CusCoreEventEx2(const std::string &action) {}
void AppDelegate::CusCoreEventEx3(const std::string &action, const std::string &suffix) {}
std::string AppDelegate::editionWord() const {
    return {};
}
}  // namespace hoist
