// The two-phase progress: a starting progress that creeps towards 15 % while the remote
// configuration is fetched, then the download's own progress on the rest of the bar.

#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <cmath>

#include "installer/shell/alert_texts.h"
#include "installer/shell/app_delegate.h"
#include "platform/ui/accessible_roles.h"
#include "platform/ui/color_clamp_effect.h"
#include "platform/ui/timer.h"

namespace hoist {

void AppDelegate::startVirtualProgress() {
    m_virtualProgressValue = 0;
    changeDownloadingValue(0);
    m_virtualProgressTimer =
        services_.timers->scheduleRepeating(0.1, [this] { updateVirtualProgress(); });
}

void AppDelegate::updateVirtualProgress() {
    // The timer keeps firing after the value has reached 15, without effect, until
    // stopVirtualProgress ends it.
    if (m_virtualProgressValue >= 15)
        return;
    // Each tick adds 2 % of the distance to 15, but at least 0.05: from 0 the step is 0.3, from 10
    // it is 0.1. The minimum takes over above 12.5 and makes sure that 15 is reached.
    m_virtualProgressValue += std::max(0.05, (15 - m_virtualProgressValue) * 0.02);
    changeDownloadingValue(m_virtualProgressValue);
}

void AppDelegate::stopVirtualProgress() {
    if (!m_virtualProgressTimer)
        return;
    m_virtualProgressTimer->invalidate();
    m_virtualProgressTimer.reset();
}

// Creates the timer on first use and again after clearShowTimer, so repeated calls share one
// timer.
platform::ui::Timer &AppDelegate::ensureShowTimer() {
    if (!showTimer)
        showTimer = services_.timers->scheduleRepeating(0.2, [this] { countTime(); });
    return *showTimer;
}

void AppDelegate::fireShowTimer() {
    ensureShowTimer().fire();
}

void AppDelegate::clearShowTimer() {
    if (!showTimer)
        return;
    showTimer->invalidate();
    showTimer.reset();
}

void AppDelegate::countTime() {
    const double progress = services_.downloadProgress();
    if (progress <= 0)
        return;
    const double start = m_virtualProgressValue;
    // The download fills what the starting progress left: with start 15 and progress 40 the bar
    // gets 15 + 85 * 0.4 = 49, and progress 100 gives 100.
    changeDownloadingValue(start + (100 - start) * progress / 100);
}

void AppDelegate::changeDownloadingValue(double value) {
    // The bar counts whole percents; rounding down keeps 100 for the completed download.
    ProgressDownloading->setValue(static_cast<int>(std::floor(std::clamp(value, 0.0, 100.0))));
    platform::ui::announceProgress(*ProgressDownloading);
}

void AppDelegate::changeDownloadingColor(const std::optional<std::string> &colorText) {
    const Rgba color = parseColorTriple(colorText.value_or(""));
    const QColor tint = QColor::fromRgbF(static_cast<float>(std::clamp(color.red, 0.0, 1.0)),
                                         static_cast<float>(std::clamp(color.green, 0.0, 1.0)),
                                         static_cast<float>(std::clamp(color.blue, 0.0, 1.0)));
    // The widget takes ownership of the effect and deletes the one set before, so a repeated call
    // leaks nothing.
    ProgressDownloading->setGraphicsEffect(new platform::ui::ColorClampEffect(tint));
}

void AppDelegate::viewChangeForInstalling() {
    displayViewController();
    textDownload->setText(localizedQString("INSTALLING"));
    changeDownloadingValue(0);
}

void AppDelegate::changeInstallingValue(double fraction) {
    if (m_bInstalling)
        changeDownloadingValue(100 * fraction);
}

}  // namespace hoist
