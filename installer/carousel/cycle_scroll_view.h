#pragma once
// CycleScrollView: the carousel of the installer window. It shows the pages of an unpacked
// carousel package (see cycle_description.h) side by side in a horizontal strip and scrolls
// through them one page at a time every autoTime seconds with a 2-second animation; from the
// last page it jumps back to the first without animation.
//
// Life: hidden and empty after cycleScrollViewInit; loadCycleData reads the description;
// reloadData builds the pages once (as soon as both a description and a reload request are
// there), shows the view and starts the timer. Main thread only.

#include <QPoint>
#include <QScrollArea>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

#include "platform/core/plist.h"

class QPropertyAnimation;

namespace platform::ui {
class Timer;
class TimerSource;
class InterfaceLoader;
}  // namespace platform::ui

namespace hoist {

class CycleScrollView : public QScrollArea {
    Q_OBJECT
    // The strip's offset under the viewport: the scroll view's bounds origin (x to the right).
    Q_PROPERTY(QPoint contentOrigin READ contentOrigin WRITE setContentOrigin)

  public:
    static constexpr int kScrollAnimationMs = 2000;

    explicit CycleScrollView(QWidget *parent = nullptr);
    ~CycleScrollView() override;

    // Makes the interface files create this class for the class name "CycleScrollView".
    static void registerWithLoader(platform::ui::InterfaceLoader &loader);

    // The source of the page timer; the main run loop unless a test substitutes one. Not owned.
    void setTimerSource(platform::ui::TimerSource *source) { timerSource_ = source; }

    void cycleScrollViewInit();
    // Reads folder + "/CycleScroll.txt"; with at least one page the view can be built.
    void loadCycleData(const QString &folder);
    void reloadData();
    void startTimer();
    void stopTimer();
    void autoNextPage();
    // Shows page `page` (0 when it is not below the page count).
    void setCyCleCurPage(int page);
    // Animates the bounds origin to `point` over 2 seconds.
    void scrollToMidAnimated(QPoint point);

    bool needsReload() const { return needsReload_; }
    bool canLoad() const { return canLoad_; }
    bool needsLoad() const { return needsLoad_; }
    double autoTime() const { return autoTime_; }
    void setAutoTime(double seconds) { autoTime_ = seconds; }
    // The repeating page timer, or nullptr while none runs.
    platform::ui::Timer *timer() const { return timer_.get(); }
    const QString &CycleDataDirPath() const { return cycleDataDirPath_; }
    int currentPageIndex() const { return currentPageIndex_; }
    int page() const { return page_; }
    const std::optional<platform::PlistDictionary> &dictCycleRead() const { return dictCycleRead_; }
    QSizeF pageSize() const { return pageSize_; }

    QPoint contentOrigin() const;
    void setContentOrigin(QPoint origin);
    // Where the running or last scroll animation ends; the origin itself when none ran.
    QPoint scrollTarget() const;
    // The page views in the strip, in order (built by the first reloadData).
    QList<QWidget *> pageViews() const;

  signals:
    void cycleImgChanged();  // after every page change
    void cycleImgLoaded();   // once, after the pages have been built

  private:
    void buildPages();
    QWidget *makePage(int index, QWidget *strip);
    void afterPageChange();

    bool needsReload_ = true;
    bool canLoad_ = false;
    bool needsLoad_ = false;
    double autoTime_ = 5.0;
    int currentPageIndex_ = 0;
    int page_ = 0;
    QString cycleDataDirPath_;
    std::optional<platform::PlistDictionary> dictCycleRead_;
    QSizeF pageSize_;
    platform::ui::TimerSource *timerSource_ = nullptr;
    std::unique_ptr<platform::ui::Timer> timer_;
    QPropertyAnimation *animation_ = nullptr;  // child of the view
    QPoint target_;
};

}  // namespace hoist
