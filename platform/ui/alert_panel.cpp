/*
 * Builds a dialog for one alert and fixes its size to its content. The constructor lays out the
 * symbol, the texts and the button row, and measures last, because the size depends on the
 * finished layout and the polished fonts. A click ends the dialog with a code derived from the
 * button's index, and a dismissal is either turned into such a click or ignored. The button list
 * therefore keeps the order of the titles, even though the row shows them reversed.
 */
#include "platform/ui/alert_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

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
              font-size: 13px; color: #1d1d1f; background: white; border: 1px solid #c8c8c8; }
QPushButton:pressed { background: #f0f0f0; }
QPushButton[default="true"] { color: white; border: none; font-weight: 600;
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #3a7bff, stop:1 #6a52f2); }
QPushButton[default="true"]:pressed {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #2c64d8, stop:1 #5640cf); }
)";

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
    setObjectName(QStringLiteral("alertPanel"));
    setWindowTitle(QString());
    setStyleSheet(QLatin1String(kStyleSheet));
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);
    setAutoFillBackground(true);
    // The message decides the direction of the whole panel; the informative text does so only when
    // there is no message.
    const QString &leading = content.message.isEmpty() ? content.informativeText : content.message;
    setLayoutDirection(textDirection(leading));

    auto *symbol = new QLabel;
    const QStyle::StandardPixmap kind =
        content.warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
    symbol->setPixmap(style()->standardIcon(kind, nullptr, this).pixmap(kSymbolSize));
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
    // Adding the row to the root layout makes its buttons children of the dialog, which fitToTexts
    // relies on to find and polish them.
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
        // Buttons in a QDialog are auto-default, so one with focus would take over Return and the
        // default look; turning this off leaves both with the first button.
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        // The button's index becomes the answer: the third button ends the panel with 1002.
        connect(button, &QPushButton::clicked, this,
                [this, i] { done(kAlertFirstButtonReturn + i); });
        buttons_ << button;
    }
    // The first button is the default and sits rightmost; the others follow to its left.
    for (auto it = buttons_.crbegin(); it != buttons_.crend(); ++it)
        row->addWidget(*it);
    if (!buttons_.isEmpty())
        buttons_.first()->setDefault(true);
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

// The base class is not called, so the dialog never ends with QDialog::Rejected from here.
// Clicking the single button gives the normal answer, 1000; with no button or several, nothing
// happens and the panel stays open.
void AlertPanel::reject() {
    if (buttons_.size() == 1)
        buttons_.first()->click();
}

}  // namespace platform::ui
