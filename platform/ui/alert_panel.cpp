#include "platform/ui/alert_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/accessible_roles.h"
#include "platform/ui/eliding_widgets.h"

namespace platform::ui {
namespace {

constexpr int kSymbolSize = 48;

// The installer window's colours: title ink, the grey of its secondary texts, the gradient
// of its Install button.
const char *const kStyleSheet = R"(
QLabel#alertMessage { color: #1d1d1f; font-size: 15px; font-weight: 600; }
QLabel#alertInformative { color: #666666; font-size: 13px; }
QPushButton { min-height: 30px; min-width: 88px; padding: 0 16px; border-radius: 15px;
              font-size: 13px; color: #1d1d1f; background: white; border: 1px solid #c8c8c8;
              outline: none; }
QPushButton:pressed { background: #f0f0f0; }
QPushButton[default="true"] { color: white; border: none; font-weight: 600;
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #3a7bff, stop:1 #6a52f2); }
QPushButton[default="true"]:pressed {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #2c64d8, stop:1 #5640cf); }
QPushButton:focus, QPushButton[default="true"]:focus { border: 2px solid #1d1d1f; }
)";

// The warning or information symbol, drawn as a vector at the screen's density: a rounded
// amber triangle with an exclamation mark, or a blue disc with an "i".
QPixmap symbolPixmap(bool warning, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(kSymbolSize, kSymbolSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = kSymbolSize;
    if (warning) {
        QPainterPath triangle;
        triangle.moveTo(s * 0.5, s * 0.08);
        triangle.lineTo(s * 0.96, s * 0.88);
        triangle.lineTo(s * 0.04, s * 0.88);
        triangle.closeSubpath();
        QPen edge(QColor(0xf5, 0xa6, 0x23), s * 0.08);
        edge.setJoinStyle(Qt::RoundJoin);
        painter.setPen(edge);
        painter.setBrush(QColor(0xf5, 0xa6, 0x23));
        painter.drawPath(triangle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(s * 0.455, s * 0.32, s * 0.09, s * 0.32), s * 0.045,
                                s * 0.045);
        painter.drawEllipse(QPointF(s * 0.5, s * 0.74), s * 0.055, s * 0.055);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x3a, 0x7b, 0xff));
        painter.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(s * 0.5, s * 0.28), s * 0.06, s * 0.06);
        painter.drawRoundedRect(QRectF(s * 0.45, s * 0.40, s * 0.10, s * 0.36), s * 0.05, s * 0.05);
    }
    return pixmap;
}

// Plain text format shows any markup in an alert literally. `name` must match a selector in the
// style sheet, or the label loses its font and colour.
QLabel *wrappingLabel(const QString &text, const char *name) {
    auto *label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return label;
}

}  // namespace

AlertPanel::AlertPanel(const AlertContent &content, QWidget *parent)
    : QDialog(parent), content_(content) {
    // First: a change below may already make assistive technology ask for the panel.
    setAccessibleAlertRole(this);
    setObjectName(QStringLiteral("alertPanel"));
    // The message is the alert's title and its name for a screen reader, which announces
    // the alert role when the panel opens; the informative text is its description.
    const QString &title = content.message.isEmpty() ? content.informativeText : content.message;
    setWindowTitle(title);
    setAccessibleName(title);
    setAccessibleDescription(content.message.isEmpty() ? QString() : content.informativeText);
    setStyleSheet(QLatin1String(kStyleSheet));
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);
    setAutoFillBackground(true);
    const QString &leading = content.message.isEmpty() ? content.informativeText : content.message;
    setLayoutDirection(textDirection(leading));

    auto *symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("alertSymbol"));
    symbol->setPixmap(symbolPixmap(content.warning, devicePixelRatioF()));
    symbol->setFixedSize(kSymbolSize, kSymbolSize);

    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(symbol, 0, Qt::AlignTop);
    top->addWidget(makeTexts(), 1);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 22, 24, 18);
    root->setSpacing(18);
    root->addLayout(top);
    QLayout *buttonRow = makeButtonRow();
    root->addLayout(buttonRow);
    fitToTexts(buttonRow);
}

QWidget *AlertPanel::makeTexts() {
    auto *texts = new QWidget;
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(6);
    if (!content_.message.isEmpty())
        column->addWidget(wrappingLabel(content_.message, "alertMessage"));
    if (!content_.informativeText.isEmpty())
        column->addWidget(wrappingLabel(content_.informativeText, "alertInformative"));
    column->addStretch(1);
    return texts;
}

QLayout *AlertPanel::makeButtonRow() {
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    for (int i = 0; i < content_.buttons.size(); ++i) {
        auto *button = new ElidingButton(content_.buttons[i]);
        // Return presses the focused button (the default one until Tab moves on).
        button->setAutoDefault(true);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this,
                [this, i] { done(kAlertFirstButtonReturn + i); });
        buttons_ << button;
    }
    // The first button is the default and sits rightmost; the others follow to its left.
    for (auto it = buttons_.crbegin(); it != buttons_.crend(); ++it)
        row->addWidget(*it);
    if (!buttons_.isEmpty()) {
        const int chosen = content_.defaultButton >= 0 && content_.defaultButton < buttons_.size()
                               ? content_.defaultButton
                               : 0;
        buttons_[chosen]->setDefault(true);
    }
    return row;
}

// The usual width, or more for buttons whose whole titles need it; the height that the
// wrapped texts take at that width.
void AlertPanel::fitToTexts(const QLayout *buttonRow) {
    ensurePolished();
    for (QWidget *child : findChildren<QWidget *>())
        child->ensurePolished();  // the style sheet's fonts decide the sizes
    QLayout *root = layout();
    root->activate();
    const QMargins margins = root->contentsMargins();
    const int buttons = buttonRow->sizeHint().width() + margins.left() + margins.right();
    const int width = std::clamp(std::max(buttons, root->minimumSize().width()), kWidth, kMaxWidth);
    setFixedSize(width, root->totalHeightForWidth(width));
}

void AlertPanel::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    for (QPushButton *button : buttons_) {
        if (button->isDefault())
            button->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void AlertPanel::reject() {
    if (content_.escapeButton >= 0 && content_.escapeButton < buttons_.size())
        buttons_[content_.escapeButton]->click();
    else if (buttons_.size() == 1)
        buttons_.first()->click();
}

}  // namespace platform::ui
