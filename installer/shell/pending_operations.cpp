// Operations of the controller whose subsystems are not built yet. Each one logs that it is
// missing and does the least harmful thing; the subsystem that builds an operation removes
// its placeholder here.

#include "installer/shell/app_delegate.h"
#include "platform/core/log.h"
#include "platform/ui/interface_loader.h"

namespace hoist {

namespace {
void notBuiltYet(const char *name) {
    platform::logFormat("%s: not built yet", name);
}
}  // namespace

// ---- installer/pipeline ----

void AppDelegate::downloadWebConfig() {
    notBuiltYet("downloadWebConfig");
    m_bDownloadRelease = false;
}

void AppDelegate::downloadWebConfigThenInstall() {
    notBuiltYet("downloadWebConfigThenInstall");
}

void AppDelegate::btnInstallClick() {
    notBuiltYet("btnInstallClick");
}

void AppDelegate::beginDownloadInstall() {
    notBuiltYet("beginDownloadInstall");
}

void AppDelegate::installDmg() {
    notBuiltYet("installDmg");
}

int32_t AppDelegate::showReInstallWindow() {
    notBuiltYet("showReInstallWindow");
    return 0;
}

// ---- installer/carousel ----

void AppDelegate::registerCarouselInterfaceClasses(platform::ui::InterfaceLoader &) {
    notBuiltYet("registerCarouselInterfaceClasses");
}

CycleScrollView *AppDelegate::cycleScrollViewOutlet(QWidget *) {
    return nullptr;
}

void AppDelegate::cycleScrollViewInit() {
    notBuiltYet("cycleScrollViewInit");
}

void AppDelegate::connectCarouselNotifications() {
    notBuiltYet("connectCarouselNotifications");
}

void AppDelegate::reloadCycleScrollView() {
    notBuiltYet("reloadCycleScrollView");
}

void AppDelegate::dealCycleImgChanged() {
    notBuiltYet("dealCycleImgChanged");
}

void AppDelegate::dealCycleImgLoaded() {
    notBuiltYet("dealCycleImgLoaded");
}

void AppDelegate::beginDownloadCycleImg() {
    notBuiltYet("beginDownloadCycleImg");
}

void AppDelegate::onDownloadCycleImg(const std::string &, const std::string &) {
    notBuiltYet("onDownloadCycleImg");
}

void AppDelegate::unZipCycleScroll() {
    notBuiltYet("unZipCycleScroll");
}

void AppDelegate::btnIndicator1Clicked() {
    notBuiltYet("btnIndicator1Clicked");
}
void AppDelegate::btnIndicator2Clicked() {
    notBuiltYet("btnIndicator2Clicked");
}
void AppDelegate::btnIndicator3Clicked() {
    notBuiltYet("btnIndicator3Clicked");
}
void AppDelegate::btnIndicator4Clicked() {
    notBuiltYet("btnIndicator4Clicked");
}
void AppDelegate::btnIndicator5Clicked() {
    notBuiltYet("btnIndicator5Clicked");
}

}  // namespace hoist
