#include "platform/ui/eliding_widgets.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolTip>
#include <algorithm>

namespace platform::ui {
namespace {

// Between an icon and the title.
constexpr int kButtonIconSpacing = 4;
// How narrow a layout may make a button whose title is longer.
constexpr int kButtonMinimumWidth = 72;

// Shows the whole text as a tooltip while the widget shows it elided.
bool handleToolTip(QWidget *widget, QEvent *event, bool elided, const QString &text) {
    if (event->type() != QEvent::ToolTip)
        return false;
    if (elided)
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text, widget);
    else
        QToolTip::hideText();
    return true;
}

}  // namespace

Qt::LayoutDirection textDirection(const QString &text) {
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

ElidingLabel::ElidingLabel(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QRect ElidingLabel::textRect() const {
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidingLabel::displayedText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

QSize ElidingLabel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + 2 * margin();
    return {std::min(full.width(), ellipsis), full.height()};
}

bool ElidingLabel::event(QEvent *event) {
    return handleToolTip(this, event, isElided(), text()) || QLabel::event(event);
}

void ElidingLabel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QString shown = displayedText();
    // The alignment follows the widget's direction, the text's own order its content.
    const Qt::Alignment alignment = QStyle::visualAlignment(layoutDirection(), this->alignment());
    painter.setLayoutDirection(textDirection(shown));
    style()->drawItemText(&painter, textRect(), static_cast<int>(alignment), palette(), isEnabled(),
                          shown, foregroundRole());
}

QString ElidingButton::displayedText() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // The contents rectangle is the button minus its margins or its style sheet's padding.
    int room = contents.width();
    if (!icon().isNull())
        room -= iconSize().width() + kButtonIconSpacing;
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(room, 0));
}

QSize ElidingButton::minimumSizeHint() const {
    const QSize full = QPushButton::minimumSizeHint();
    return {std::min(full.width(), kButtonMinimumWidth), full.height()};
}

bool ElidingButton::event(QEvent *event) {
    return handleToolTip(this, event, isElided(), text()) || QPushButton::event(event);
}

void ElidingButton::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = displayedText();
    painter.setLayoutDirection(textDirection(option.text));
    painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace platform::ui
