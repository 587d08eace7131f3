#include "installer/carousel/cycle_scroll_view.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "installer/carousel/cycle_description.h"
#include "platform/core/log.h"
#include "platform/ui/interface_loader.h"
#include "platform/ui/timer.h"

namespace hoist {

namespace {

constexpr double kDefaultFontSize = 13;  // the system font's regular size
constexpr double kMaxFontSize = 400;     // beyond this a caption is a broken description

// The image scaled down (never up) to fit `size`, keeping its proportions; null when the
// file is missing or not an image.
// "page.png" -> "page@2x.png": the high-density form a package may carry beside a page.
QString highDensityPath(const QString &path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (dot <= slash + 1)
        return path + QStringLiteral("@2x");
    return path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

// The page's picture at the screen's density: the @2x form on a dense screen when the
// package has one; a picture with more pixels than the page keeps them (up to the density)
// instead of being scaled down to the page and blown up again.
QPixmap pageImage(const QString &path, QSize size, qreal density) {
    QString chosen = path;
    if (density > 1 && QFileInfo::exists(highDensityPath(path)))
        chosen = highDensityPath(path);
    QImageReader reader(chosen);
    QImage image = reader.read();
    if (image.isNull() && chosen != path)
        image = QImageReader(path).read();
    if (image.isNull() || size.isEmpty())
        return {};
    const QSize target = size * std::max<qreal>(1, density);
    if (image.width() > target.width() || image.height() > target.height()) {
        // A picture whose shape is the page's but for rounding fills the page exactly;
        // keeping its aspect would leave a strip of the window's card beside it.
        const QSize fitted = image.size().scaled(target, Qt::KeepAspectRatio);
        const bool pageShaped = target.width() - fitted.width() <= 2 * density &&
                                target.height() - fitted.height() <= 2 * density;
        image = image.scaled(pageShaped ? target : fitted, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    }
    const qreal ratio = std::max(static_cast<qreal>(image.width()) / size.width(),
                                 static_cast<qreal>(image.height()) / size.height());
    image.setDevicePixelRatio(std::clamp<qreal>(ratio, 1, std::max<qreal>(1, density)));
    return QPixmap::fromImage(image);
}

QRect captionFrame(const std::array<double, 4> &rect, double pageHeight) {
    double width = std::max(0.0, rect[2]);
    double height = std::max(0.0, rect[3]);
    // The description measures from the bottom left, widgets from the top left.
    double top = pageHeight - rect[1] - height;
    // Values are limited before rounding, because a description may hold numbers that do not fit
    // an int. With a page height of 300, "20,30,200,40" gives top 300 - 30 - 40 = 230, so the
    // frame is (20, 230, 200, 40).
    return QRect(static_cast<int>(std::lround(std::clamp(rect[0], -1e6, 1e6))),
                 static_cast<int>(std::lround(std::clamp(top, -1e6, 1e6))),
                 static_cast<int>(std::lround(std::min(width, 1e6))),
                 static_cast<int>(std::lround(std::min(height, 1e6))));
}

// The caption becomes a child of `parent`, which owns it, and its frame is relative to that page,
// not to the strip.
QLabel *makeCaption(const CyclePage &page, double pageHeight, QWidget *parent) {
    auto *caption = new QLabel(parent);
    caption->setObjectName(QStringLiteral("cycleCaption"));
    caption->setGeometry(captionFrame(page.rect, pageHeight));
    // Plain text keeps Qt from interpreting markup in the package's caption.
    caption->setTextFormat(Qt::PlainText);
    caption->setTextInteractionFlags(Qt::NoTextInteraction);
    caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    caption->setWordWrap(true);
    caption->setAttribute(Qt::WA_TranslucentBackground);
    QFont font = QApplication::font();
    // A missing, unreadable or negative size falls back to the default; a size of 1000 is cut to
    // 400.
    double size = page.fontSize > 0 ? std::min(page.fontSize, kMaxFontSize) : kDefaultFontSize;
    font.setPixelSize(
        static_cast<int>(std::lround(size)));  // sizes given in points are drawn as pixels
    caption->setFont(font);
    // CycleColor parts are not limited when read: a part of 300 arrives as about 1.18 and is drawn
    // as 1.
    auto channel = [&](size_t i) { return std::clamp(page.color[i], 0.0, 1.0); };
    QPalette palette = caption->palette();
    palette.setColor(
        QPalette::WindowText,
        QColor::fromRgbF(static_cast<float>(channel(0)), static_cast<float>(channel(1)),
                         static_cast<float>(channel(2)), static_cast<float>(channel(3))));
    caption->setPalette(palette);
    caption->setText(QString::fromStdString(page.text));
    return caption;
}

}  // namespace

CycleScrollView::CycleScrollView(QWidget *parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The strip keeps the size that buildPages gives it; a resizable widget would be fitted to the
    // viewport by the scroll area.
    setWidgetResizable(false);
    auto *strip = new QWidget;
    strip->setObjectName(QStringLiteral("cycleStrip"));
    setWidget(strip);
    // The animation finds the property by this name, so it must match the Q_PROPERTY declaration
    // in the class.
    animation_ = new QPropertyAnimation(this, "contentOrigin", this);
    animation_->setDuration(kScrollAnimationMs);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
}

// Defined here because the header only forward-declares Timer, and destroying the unique_ptr needs
// the complete type.
CycleScrollView::~CycleScrollView() = default;

void CycleScrollView::registerWithLoader(platform::ui::InterfaceLoader &loader) {
    loader.registerClass(QStringLiteral("CycleScrollView"),
                         [](QWidget *parent) { return new CycleScrollView(parent); });
}

// Call this before loadCycleData, reloadData and setAutoTime: it clears the page count, forgets a
// pending reload request and sets the interval back to 5 seconds.
void CycleScrollView::cycleScrollViewInit() {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    currentPageIndex_ = 0;
    needsReload_ = true;
    canLoad_ = false;
    needsLoad_ = false;
    autoTime_ = 5.0;
    page_ = 0;
}

void CycleScrollView::loadCycleData(const QString &folder) {
    cycleDataDirPath_ = folder;
    std::string error;
    dictCycleRead_ =
        platform::readPlistDictionary((folder + "/CycleScroll.txt").toStdString(), &error);
    if (!dictCycleRead_)
        platform::logFormat("CycleScroll.txt not loaded: %s", error.c_str());
    page_ = dictCycleRead_ ? cyclePageCount(*dictCycleRead_) : 0;
    // A pending reload request stays noted in needsLoad_, so a later load with pages can still
    // fulfil it.
    if (page_ == 0)
        return;
    canLoad_ = true;
    if (needsLoad_) {
        needsLoad_ = false;
        reloadData();
    }
}

void CycleScrollView::reloadData() {
    if (!canLoad_) {
        // Remembers the request; loadCycleData calls back here as soon as it has pages.
        needsLoad_ = true;
        return;
    }
    show();
    // The timer is stopped during the rebuild and started afresh at the end, which gives the first
    // page a full interval.
    stopTimer();
    if (needsReload_) {
        needsReload_ = false;
        buildPages();
        setContentOrigin(QPoint(0, 0));
        emit cycleImgLoaded();
    }
    scrollToMidAnimated(QPoint(0, 0));
    startTimer();
}

void CycleScrollView::buildPages() {
    // The view's own bounds: the viewport's geometry lags behind while the window is hidden.
    QSize bounds = maximumViewportSize();
    pageSize_ = QSizeF(bounds);
    QWidget *strip = widget();
    // Three pages in a view 600 wide make a strip of 1800, with pages at x = 0, 600 and 1200.
    strip->resize(page_ * bounds.width(), bounds.height());
    // Each page needs its own show(), because Qt does not show children added to a parent that is
    // already visible.
    for (int i = 0; i < page_; ++i)
        makePage(i, strip)->show();
}

QWidget *CycleScrollView::makePage(int index, QWidget *strip) {
    CyclePage description = cyclePage(*dictCycleRead_, index);
    QSize size = pageSize_.toSize();
    auto *view = new QLabel(strip);
    view->setObjectName(QStringLiteral("cyclePage%1").arg(index + 1));
    view->setGeometry(index * size.width(), 0, size.width(), size.height());
    view->setAlignment(Qt::AlignCenter);
    if (!description.imageName.empty()) {
        QString path = cycleDataDirPath_ + "/" + QString::fromStdString(description.imageName);
        view->setPixmap(pageImage(path, size, devicePixelRatioF()));
    }
    makeCaption(description, pageSize_.height(), view);
    return view;
}

void CycleScrollView::startTimer() {
    // Ends the previous timer first, or two of them would turn pages at once.
    if (timer_)
        timer_->invalidate();
    platform::ui::TimerSource &source =
        timerSource_ != nullptr ? *timerSource_ : platform::ui::TimerSource::mainRunLoop();
    timer_ = source.scheduleRepeating(autoTime_, [this] { autoNextPage(); });
}

void CycleScrollView::stopTimer() {
    if (!timer_)
        return;
    timer_->invalidate();
    timer_.reset();
}

void CycleScrollView::autoNextPage() {
    // With three pages the index goes 0, 1, 2, is then set to -1 by afterPageChange, and becomes 0
    // here on the next tick.
    ++currentPageIndex_;
    if (currentPageIndex_ != 0) {
        scrollToMidAnimated(QPoint(currentPageIndex_ * static_cast<int>(pageSize_.width()), 0));
    } else {
        // Back from the last page: the strip jumps home instead of rewinding across all pages.
        animation_->stop();
        target_ = QPoint(0, 0);
        setContentOrigin(target_);
    }
    afterPageChange();
}

// Negative numbers also lead to page 0. The timer is not restarted, so the next automatic step
// keeps its schedule.
void CycleScrollView::setCyCleCurPage(int page) {
    currentPageIndex_ = page >= 0 && page < page_ ? page : 0;
    scrollToMidAnimated(QPoint(currentPageIndex_ * static_cast<int>(pageSize_.width()), 0));
    afterPageChange();
}

void CycleScrollView::afterPageChange() {
    // Emitted before the index is replaced by -1, so slots called directly read the real number of
    // the last page.
    emit cycleImgChanged();
    // The last page is on screen: the next step starts over at page 0.
    if (currentPageIndex_ == page_ - 1)
        currentPageIndex_ = -1;
}

void CycleScrollView::scrollToMidAnimated(QPoint point) {
    animation_->stop();
    target_ = point;
    // Starting from the present offset lets a scroll that interrupts another continue from where
    // the strip is, without a jump.
    animation_->setStartValue(contentOrigin());
    animation_->setEndValue(point);
    animation_->start();
}

QPoint CycleScrollView::contentOrigin() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CycleScrollView::setContentOrigin(QPoint origin) {
    horizontalScrollBar()->setValue(origin.x());
    verticalScrollBar()->setValue(origin.y());
}

QPoint CycleScrollView::scrollTarget() const {
    return target_;
}

QList<QWidget *> CycleScrollView::pageViews() const {
    // The pattern has to match the names given in makePage. Captions are children of the pages, so
    // the direct-children search does not reach them.
    return widget()->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^cyclePage\\d+$")),
                                             Qt::FindDirectChildrenOnly);
}

}  // namespace hoist
