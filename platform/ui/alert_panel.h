#pragma once
// The window of one alert, drawn like the installer's window rather than as a bare message
// box: a warning or information symbol, the message in bold, the informative text under it
// and the buttons in a row at the bottom, the first rightmost as on macOS, the content's
// default button pressed by Return and focused when the panel opens. Its
// width matches the window's content, so a sentence takes one or two lines, and its height
// follows the texts. A right-to-left message mirrors the whole panel.

#include <QDialog>
#include <QList>
#include <QString>

#include "platform/ui/alerts.h"

class QPushButton;

namespace platform::ui {

class AlertPanel : public QDialog {
    Q_OBJECT
    // The names QMessageBox uses, so that outside observers read any alert alike.
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QString informativeText READ informativeText)

  public:
    static constexpr int kWidth = 440;     // the usual width
    static constexpr int kMaxWidth = 560;  // wider only for a long row of buttons

    AlertPanel(const AlertContent &content, QWidget *parent);

    QString text() const { return content_.message; }
    QString informativeText() const { return content_.informativeText; }
    // In the order of the content's titles; a click ends the panel with
    // kAlertFirstButtonReturn + the button's index.
    const QList<QPushButton *> &buttons() const { return buttons_; }

  public slots:
    // Escape or the window manager's close: the content's escape button answers; without
    // one an alert with one button takes it as that button, one with several waits for a
    // choice (a reflex Escape must not answer "Yes").
    void reject() override;

  protected:
    // The default button takes the focus, so Return presses it and Tab starts from it.
    void showEvent(QShowEvent *event) override;

  private:
    QWidget *makeTexts();
    QLayout *makeButtonRow();
    void fitToTexts(const QLayout *buttonRow);

    AlertContent content_;
    QList<QPushButton *> buttons_;
};

}  // namespace platform::ui
