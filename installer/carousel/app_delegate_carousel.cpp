// The controller's side of the carousel view: its set-up, the five indicator buttons and the
// two notifications of the view.

#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "installer/carousel/cycle_package.h"
#include "installer/carousel/cycle_scroll_view.h"
#include "installer/carousel/indicator_layout.h"
#include "installer/shell/alert_texts.h"
#include "installer/shell/app_delegate.h"
#include "platform/core/bundle.h"
#include "platform/core/log.h"

namespace hoist {

namespace {

// An indicator dot drawn as a vector at whatever size and density it is asked for, so it
// stays sharp at 2x and takes any colour.
class DotIconEngine : public QIconEngine {
  public:
    explicit DotIconEngine(QColor color) : color_(color) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(color_);
        const qreal side = std::min(rect.width(), rect.height()) - 2.0;
        painter->drawEllipse(QRectF(0, 0, side, side)
                                 .translated(rect.center().x() - side / 2.0 + 0.5,
                                             rect.center().y() - side / 2.0 + 0.5));
        painter->restore();
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // `size` is in device pixels here; QIcon sets the density on the result.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine *clone() const override { return new DotIconEngine(color_); }

  private:
    QColor color_;
};

// The page on screen in the bar's colour; the others in a grey that keeps 3:1 on white.
QColor indicatorColor(const char *name, const InstallerConfig &config) {
    if (std::string_view(name) == "indicatorChecked") {
        const Rgba c = parseColorTriple(config.text("barcolor").value_or("0,122,255"));
        return QColor::fromRgbF(static_cast<float>(std::clamp(c.red, 0.0, 1.0)),
                                static_cast<float>(std::clamp(c.green, 0.0, 1.0)),
                                static_cast<float>(std::clamp(c.blue, 0.0, 1.0)));
    }
    return QColor(0x8e, 0x8e, 0x93);
}

void setIndicatorImage(QPushButton *button, const char *name, const InstallerConfig &config) {
    if (button == nullptr)
        return;
    button->setIcon(QIcon(new DotIconEngine(indicatorColor(name, config))));
    button->setProperty("indicatorImage", QString::fromLatin1(name));  // which one, for tests
}

// The dots in use stand side by side at one pitch, centred under the carousel, whatever the
// page count (the buttons' own places leave a gap where the middle one is not used).
void placeIndicators(const std::array<QPushButton *, kIndicatorCount> &buttons,
                     const IndicatorLayout &layout, int centreX) {
    constexpr int kPitch = 22;
    std::vector<QPushButton *> used;
    for (size_t b = 0; b < layout.size(); ++b) {
        if (layout[b] && buttons[b] != nullptr)
            used.push_back(buttons[b]);
    }
    if (used.empty())
        return;
    const int width = used.front()->width();
    const int span = static_cast<int>(used.size() - 1) * kPitch + width;
    int x = centreX - span / 2;
    for (QPushButton *button : used) {
        button->move(x, button->y());
        x += kPitch;
    }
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

static_assert(kIndicatorCount == 5, "the controller has five indicator outlets");

std::array<std::pair<QPushButton *, int>, kIndicatorCount> AppDelegate::indicatorButtons() const {
    return {{{btnIndicator1, m_idxIndicator1},
             {btnIndicator2, m_idxIndicator2},
             {btnIndicator3, m_idxIndicator3},
             {btnIndicator4, m_idxIndicator4},
             {btnIndicator5, m_idxIndicator5}}};
}

void AppDelegate::dealCycleImgChanged() {
    int current = imgCycleScrollView != nullptr ? imgCycleScrollView->currentPageIndex() : 0;
    const auto buttons = indicatorButtons();
    for (const auto &[button, index] : buttons) {
        setIndicatorImage(button, index == current ? "indicatorChecked" : "indicatorUnChecked",
                          dictRead);
    }
    nameCarouselPages();
}

// "Page 2 of 3" for the carousel (the page on screen) and for each dot (the page it shows).
void AppDelegate::nameCarouselPages() {
    const int pages = imgCycleScrollView != nullptr ? imgCycleScrollView->page() : 0;
    if (pages <= 0)
        return;
    const QString format = localizedQString("PAGE_OF");
    auto pageName = [&](int index) {
        return substitute(format, {QString::number(index + 1), QString::number(pages)});
    };
    const int current = imgCycleScrollView->currentPageIndex();
    // -1 stands for the last page right after it was shown (the next step returns to 0).
    imgCycleScrollView->setAccessibleName(pageName(current < 0 ? pages - 1 : current));
    const auto buttons = indicatorButtons();
    for (const auto &[button, index] : buttons) {
        if (button != nullptr)
            button->setAccessibleName(pageName(index));
    }
}

void AppDelegate::dealCycleImgLoaded() {
    bool rightToLeft = cycleLanguageCode(platform::Bundle::main()) == "ar";
    int pages = imgCycleScrollView != nullptr ? imgCycleScrollView->page() : 0;
    IndicatorLayout layout = indicatorLayout(pages, rightToLeft);
    std::array<int32_t *, kIndicatorCount> indices = {
        &m_idxIndicator1, &m_idxIndicator2, &m_idxIndicator3, &m_idxIndicator4, &m_idxIndicator5};
    std::array<QPushButton *, kIndicatorCount> buttons = {
        btnIndicator1, btnIndicator2, btnIndicator3, btnIndicator4, btnIndicator5};
    for (size_t b = 0; b < layout.size(); ++b) {
        if (!layout[b])
            continue;
        *indices[b] = *layout[b];
        if (buttons[b] != nullptr)
            buttons[b]->show();
    }
    if (imgCycleScrollView != nullptr)
        placeIndicators(buttons, layout, imgCycleScrollView->geometry().center().x() + 1);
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
