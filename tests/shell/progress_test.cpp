// The starting progress (0.1 s ticks driven by hand), the download progress mapped onto the
// rest of the bar, and the bar's tint.
#include <gtest/gtest.h>
#include <QProgressBar>

#include "platform/ui/color_clamp_effect.h"
#include "tests/shell/shell_fixtures.h"

namespace hoist::test {
namespace {

// Checks the download bar from launch to completion with timers that move only when the test ticks
// them. A starting phase raises m_virtualProgressValue along a fixed curve; once stopped, that
// value stays and becomes the base from which real download progress fills the rest of the bar.
// The last test covers the bar's colour effect, both as installed on the widget and as a plain
// image operation.
TEST(ShellProgress, StartingProgressFollowsItsCurve) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    EXPECT_EQ(d.m_virtualProgressValue, 0);
    // Ticks are totals since launch. From 89 to 138 the value grows by 0.05 a tick (49 ticks,
    // 2.45). Tick 138 is still below 15, so tick 139 adds a full step and ends slightly above it.
    struct Point {
        int ticks;
        double value;
    } points[] = {{10, 2.743907896686797},
                  {50, 9.537454798693245},
                  {89, 12.515654486915563},
                  {138, 14.965654486915598},
                  {139, 15.015654486915599}};
    int done = 0;
    for (const Point &p : points) {
        // The table holds totals, so just the difference is ticked: 10, 40, 39, 49 and 1.
        h.timers.tick(0.1, p.ticks - done);
        done = p.ticks;
        EXPECT_NEAR(d.m_virtualProgressValue, p.value, 1e-9) << p.ticks << " ticks";
        // The bar takes whole numbers and the value is cut, not rounded: 14.97 shows as 14.
        EXPECT_EQ(d.ProgressDownloading->value(), static_cast<int>(p.value)) << p.ticks;
    }
    h.timers.tick(0.1, 20);  // at 15 or above nothing moves, though the timer keeps firing
    EXPECT_NEAR(d.m_virtualProgressValue, 15.015654486915599, 1e-12);
    ASSERT_TRUE(d.m_virtualProgressTimer);
    EXPECT_TRUE(d.m_virtualProgressTimer->isValid());

    d.stopVirtualProgress();
    EXPECT_FALSE(d.m_virtualProgressTimer);
    d.stopVirtualProgress();                                           // a second stop is harmless
    EXPECT_NEAR(d.m_virtualProgressValue, 15.015654486915599, 1e-12);  // the value stays
}

TEST(ShellProgress, DownloadProgressContinuesFromTheStartingValue) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    h.timers.tick(0.1, 50);  // about 9.54
    d.stopVirtualProgress();
    d.fireShowTimer();  // no session yet: 0 %, the bar keeps its value
    EXPECT_EQ(d.ProgressDownloading->value(), 9);
    ASSERT_TRUE(d.showTimer);

    // The download fills what the start left over. With v at about 9.54, 50 % gives 9.54 + 90.46 *
    // 0.5 = 54.77, shown as 54, and 99.5 % still shows 99.
    const double v = d.m_virtualProgressValue;
    struct Case {
        double progress;
        int bar;
    } cases[] = {{10, static_cast<int>(v + (100 - v) * 0.10)},
                 {50, static_cast<int>(v + (100 - v) * 0.50)},
                 {99.5, static_cast<int>(v + (100 - v) * 0.995)},
                 {100, 100}};
    for (const Case &c : cases) {
        h.downloadProgress = c.progress;
        h.timers.tick(0.2);
        EXPECT_EQ(d.ProgressDownloading->value(), c.bar) << c.progress << " %";
    }
    // Pins one expected value to a plain number, since the others are computed from the running
    // value.
    EXPECT_EQ(cases[1].bar, 54);
    h.downloadProgress = 50;
    h.timers.tick(0.2);
    // Lets pending layout and paint events run before the window is captured.
    QApplication::processEvents();
    d.window->grab().save(QString::fromStdString(screenshotPath("download_view_progress")));
    h.downloadProgress = 100;
    h.timers.tick(0.2);
    h.downloadProgress = 0;  // the session went away: the bar stays
    h.timers.tick(0.2);
    EXPECT_EQ(d.ProgressDownloading->value(), 100);

    d.clearShowTimer();
    EXPECT_FALSE(d.showTimer);
    d.fireShowTimer();  // the getter creates a fresh poll
    EXPECT_TRUE(d.showTimer);
}

TEST(ShellProgress, TintDrawsTheBarInOneColourKeepingItsAlpha) {
    ShellHarness h;
    h.launch();
    auto *effect = qobject_cast<platform::ui::ColorClampEffect *>(
        h.delegate().ProgressDownloading->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->color(), QColor(58, 123, 255));

    h.delegate().changeDownloadingColor(std::nullopt);  // a missing barcolor tints black
    // Fetched again because installing another effect on a widget deletes the previous one, so the
    // earlier pointer may no longer be valid.
    effect = qobject_cast<platform::ui::ColorClampEffect *>(
        h.delegate().ProgressDownloading->graphicsEffect());
    EXPECT_EQ(effect->color(), QColor(0, 0, 0));

    // This format stores colours without multiplying them by alpha, so the pixel with alpha 40 can
    // be compared exactly.
    QImage source(2, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(200, 10, 10, 255));
    source.setPixel(1, 0, qRgba(0, 0, 0, 40));
    // An opaque red and a faint black pixel come out in the same colour, differing only in their
    // own alpha of 255 and 40.
    const QImage clamped = platform::ui::ColorClampEffect::clamp(source, QColor(58, 123, 255));
    EXPECT_EQ(clamped.pixel(0, 0), qRgba(58, 123, 255, 255));
    EXPECT_EQ(clamped.pixel(1, 0), qRgba(58, 123, 255, 40));
}

}  // namespace
}  // namespace hoist::test
