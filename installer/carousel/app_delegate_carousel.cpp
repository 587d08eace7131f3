// The controller's side of the carousel view: its set-up, the five indicator buttons and the
// two notifications of the view.

#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <array>
#include <set>
#include <string>

#include "installer/carousel/cycle_package.h"
#include "installer/carousel/cycle_scroll_view.h"
#include "installer/carousel/indicator_layout.h"
#include "installer/shell/app_delegate.h"
#include "platform/core/bundle.h"
#include "platform/core/log.h"

namespace hoist {

namespace {

// The bundle image `name`.png; a null pixmap (logged once per name) when it is missing.
QPixmap indicatorImage(const char *name) {
    const platform::Bundle *bundle = platform::Bundle::main();
    auto path = bundle ? bundle->pathForResource(name, "png") : std::nullopt;
    QPixmap pixmap;
    // A file that is found but cannot be loaded also leaves the pixmap null, and so is reported
    // like a missing one.
    if (path)
        pixmap.load(QString::fromStdString(*path));
    static std::set<std::string> reported;  // main thread only
    // The null test comes first, so only failing names enter the set. Without the set, every page
    // change would log the same name again for each button.
    if (pixmap.isNull() && reported.insert(name).second) {
        platform::logFormat("indicator image %s not found in the bundle", name);
    }
    return pixmap;
}

void setIndicatorImage(QPushButton *button, const char *name) {
    if (button == nullptr)
        return;
    QPixmap pixmap = indicatorImage(name);
    // A null pixmap gives an empty icon, which replaces the button's earlier picture.
    button->setIcon(QIcon(pixmap));
    // The pixmap's size is in device pixels and the icon size in logical ones: 24 pixels at a
    // ratio of 2 give 12. A null pixmap leaves the old size in place.
    if (!pixmap.isNull())
        button->setIconSize(pixmap.size() / pixmap.devicePixelRatio());
    button->setProperty("indicatorImage", QString::fromLatin1(name));  // which one, for tests
}

}  // namespace

void AppDelegate::registerCarouselInterfaceClasses(platform::ui::InterfaceLoader &loader) {
    CycleScrollView::registerWithLoader(loader);
}

void AppDelegate::cycleScrollViewInit() {
    if (imgCycleScrollView != nullptr)
        imgCycleScrollView->cycleScrollViewInit();
}

void AppDelegate::connectCarouselNotifications() {
    if (imgCycleScrollView == nullptr)
        return;
    // The unique connection type lets this method run again without a slot being called twice for
    // one signal. Signals emitted before the first call are missed.
    connect(imgCycleScrollView, &CycleScrollView::cycleImgChanged, this,
            &AppDelegate::dealCycleImgChanged, Qt::UniqueConnection);
    connect(imgCycleScrollView, &CycleScrollView::cycleImgLoaded, this,
            &AppDelegate::dealCycleImgLoaded, Qt::UniqueConnection);
}

void AppDelegate::reloadCycleScrollView() {
    if (imgCycleScrollView != nullptr)
        imgCycleScrollView->reloadData();
}

void AppDelegate::dealCycleImgChanged() {
    // Without a view, page 0 counts as the current one.
    int current = imgCycleScrollView != nullptr ? imgCycleScrollView->currentPageIndex() : 0;
    const std::array<std::pair<QPushButton *, int>, kIndicatorCount> buttons = {
        {{btnIndicator1, m_idxIndicator1},
         {btnIndicator2, m_idxIndicator2},
         {btnIndicator3, m_idxIndicator3},
         {btnIndicator4, m_idxIndicator4},
         {btnIndicator5, m_idxIndicator5}}};
    for (const auto &[button, index] : buttons) {
        // The match is on the stored page index, not on the button's position, so the order set by
        // dealCycleImgLoaded decides which button is checked.
        setIndicatorImage(button, index == current ? "indicatorChecked" : "indicatorUnChecked");
    }
}

void AppDelegate::dealCycleImgLoaded() {
    bool rightToLeft = cycleLanguageCode(platform::Bundle::main()) == "ar";
    int pages = imgCycleScrollView != nullptr ? imgCycleScrollView->page() : 0;
    IndicatorLayout layout = indicatorLayout(pages, rightToLeft);
    // Pointers to the members, in the same order as the buttons below, so that the loop can store
    // into them by slot number.
    std::array<int32_t *, kIndicatorCount> indices = {
        &m_idxIndicator1, &m_idxIndicator2, &m_idxIndicator3, &m_idxIndicator4, &m_idxIndicator5};
    std::array<QPushButton *, kIndicatorCount> buttons = {
        btnIndicator1, btnIndicator2, btnIndicator3, btnIndicator4, btnIndicator5};
    for (size_t b = 0; b < layout.size(); ++b) {
        // A slot without a value leaves that button's index and visibility as they were.
        if (!layout[b])
            continue;
        *indices[b] = *layout[b];
        if (buttons[b] != nullptr)
            buttons[b]->show();
    }
    // Must come after the loop, because it compares the current page with the indices just stored.
    dealCycleImgChanged();
}

// Passes the page index stored at the last load rather than the button's number, so a
// right-to-left layout needs no special case here. The handler changes no icon itself: that
// happens in dealCycleImgChanged, when the view emits cycleImgChanged. The other four handlers
// work the same way.
void AppDelegate::btnIndicator1Clicked() {
    if (imgCycleScrollView != nullptr)
        imgCycleScrollView->setCyCleCurPage(m_idxIndicator1);
}
void AppDelegate::btnIndicator2Clicked() {
    if (imgCycleScrollView != nullptr)
        imgCycleScrollView->setCyCleCurPage(m_idxIndicator2);
}
void AppDelegate::btnIndicator3Clicked() {
    if (imgCycleScrollView != nullptr)
        imgCycleScrollView->setCyCleCurPage(m_idxIndicator3);
}
void AppDelegate::btnIndicator4Clicked() {
    if (imgCycleScrollView != nullptr)
        imgCycleScrollView->setCyCleCurPage(m_idxIndicator4);
}
void AppDelegate::btnIndicator5Clicked() {
    if (imgCycleScrollView != nullptr)
        imgCycleScrollView->setCyCleCurPage(m_idxIndicator5);
}

}  // namespace hoist
