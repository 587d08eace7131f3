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

}  // namespace hoist
