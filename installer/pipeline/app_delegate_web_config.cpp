// The remote configuration and the A/B split, and start route B: the automatic start of the
// first run once the configuration has been fetched.

#include <chrono>

#include "installer/pipeline/edition_split.h"
#include "installer/pipeline/install_start.h"
#include "installer/pipeline/pipeline_services.h"
#include "installer/shell/app_delegate.h"
#include "platform/core/log.h"
#include "platform/core/url_loader.h"
#include "platform/ui/main_thread.h"

namespace hoist {

namespace {

// The automatic start waits for this fetch, so a slow server holds it up for about this long at
// most.
constexpr std::chrono::seconds kWebConfigTimeout{3};

}  // namespace

void AppDelegate::downloadWebConfig() {
    // Cleared first, so each early return below leaves the plain edition chosen, and
    // beginDownloadInstall then keeps the configured archive name.
    m_bDownloadRelease = false;
    std::optional<std::string> address = dictRead.text("WebConfig");
    if (!address) {
        return;
    }
    platform::UrlRequest request;
    request.url = *address;
    request.timeout = kWebConfigTimeout;
    platform::UrlResponse response = platform::loadUrl(request);
    if (!response.ok() || response.body.empty()) {
        return;
    }
    RemoteRatio ratio = read_install_ratio(response.body);
    if (ratio.status == RemoteRatio::Status::ParseError) {
        platform::logFormat("Error parsing JSON data: %s", ratio.error.c_str());
        return;
    }
    if (ratio.status == RemoteRatio::Status::Missing) {
        return;
    }
    EditionDraw draw = draw_edition(ratio.ratio, editionRandomOf(services()));
    // A ratio out of range leaves the flag cleared, like a missing one.
    if (!draw.inRange) {
        platform::logFormat("install_B_ratio:%d", ratio.ratio);
        return;
    }
    m_bDownloadRelease = draw.release;
    platform::logFormat("install_B_ratio:%d, nRand:%lu", ratio.ratio,
                        static_cast<unsigned long>(draw.draw));
}

// The configuration is fetched first, on the calling thread, because the run reads
// m_bDownloadRelease to choose the archive name. The rest moves to the main thread, where
// startInstallRun checks and sets m_bRunActive.
void AppDelegate::downloadWebConfigThenInstall() {
    downloadWebConfig();
    platform::ui::runOnMainThread([this] {
        stopVirtualProgress();
        startInstallRun(*this, StartRoute::AfterLaunch);
    });
}

}  // namespace hoist
