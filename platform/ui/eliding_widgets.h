#pragma once
// One-line texts that end in an ellipsis when they do not fit, as AppKit's text fields and
// buttons truncate their tails; Qt's own label and button cut the text off on both sides.
// text() stays the whole text; the tooltip shows it while the widget shows it elided. The
// base direction of each text comes from its first strong character, so an Arabic title
// keeps its punctuation and its ellipsis on the left whatever the window's direction.

#include <QLabel>
#include <QPushButton>

namespace platform::ui {

class ElidingLabel : public QLabel {
    Q_OBJECT

  public:
    // Plain text only: the label draws its text itself.
    explicit ElidingLabel(QWidget *parent = nullptr);

    // The text as drawn: the whole text, or its start and an ellipsis.
    QString displayedText() const;
    bool isElided() const { return displayedText() != text(); }

    // A layout may make the label narrower than its text: it elides.
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    QRect textRect() const;
};

class ElidingButton : public QPushButton {
    Q_OBJECT

  public:
    using QPushButton::QPushButton;

    QString displayedText() const;
    bool isElided() const { return displayedText() != text(); }

    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// Qt::RightToLeft when the text's first strong character is right-to-left.
Qt::LayoutDirection textDirection(const QString &text);

}  // namespace platform::ui
