#pragma once
// Window-modal alerts (the sheets of macOS), shown in an AlertPanel. Every alert passes
// through the one AlertCenter, which gives it an identifier, so that a test can see and
// answer it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace platform::ui {

class AlertPanel;

// The answer of the first button; the second is 1001, and so on.
constexpr int kAlertFirstButtonReturn = 1000;

struct AlertContent {
    std::string name;  // what the alert is about, e.g. "quitConfirmation"
    bool warning = true;
    QString message;
    QString informativeText;
    QStringList buttons;
    // The button that Return presses and that has the focus when the alert opens.
    int defaultButton = 0;
    // The button that Escape (or the window manager's close) answers with; -1: only an alert
    // with one button takes Escape, as that button.
    int escapeButton = -1;
};

struct PendingAlert {
    int id = 0;
    AlertContent content;
};

class AlertCenter : public QObject {
    Q_OBJECT

  public:
    static AlertCenter &shared();

    // Shows the alert window-modal on `window` (or on its own without one) and returns at
    // once; `completion` gets the answer (kAlertFirstButtonReturn + button index).
    int beginSheet(QWidget *window, const AlertContent &content,
                   std::function<void(int response)> completion);

    std::vector<PendingAlert> pending() const;
    // The window of an open alert (for screenshots); nullptr when there is none.
    QDialog *panel(int id) const;
    // Answers an open alert as if its button had been clicked; false when there is none.
    bool answer(int id, int response);

  signals:
    void alertShown(int id);

  private:
    struct Open {
        AlertContent content;
        QPointer<AlertPanel> panel;
        std::function<void(int)> completion;
    };
    void finish(int id, int response);

    int nextId_ = 1;
    std::map<int, Open> open_;
};

}  // namespace platform::ui
