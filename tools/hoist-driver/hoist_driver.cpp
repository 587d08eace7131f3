// libhoist-driver.so: lets an outside process watch and steer a running hoist through its
// widgets, the way a user would, for the end-to-end tests and the demo's screenshots. It is
// loaded into hoist with LD_PRELOAD and does nothing unless HOIST_DRIVER_DIR names a folder:
//
//   HOIST_DRIVER_DIR/state.json    the visible windows, written whenever they change: the main
//                                  window's outlets (visibility, texts, progress), open alerts
//                                  (texts, buttons) and dialogs (labels, buttons)
//   HOIST_DRIVER_DIR/states.jsonl  every distinct state in order, so short-lived views are seen
//   HOIST_DRIVER_DIR/commands      lines appended by the outside process, run in order:
//                                    click OBJECTNAME    click the visible button of that name
//                                    press TEXT          click the visible alert or dialog
//                                                        button with that title
//                                    close               close the main window (quit request)
//                                    screenshot PATH     save the front window as PNG
//   HOIST_DRIVER_SHOTS=1           also save every distinct view as shot-NN-KIND.png there
//   HOIST_DRIVER_LATENCY=1         measure how late a 10 ms timer of the main thread fires
//                                  while the window shows the installing state; written to
//                                  latency.txt there ("samples N p50 MS p99 MS max MS")
//
// It uses Qt's public widget interface only; hoist itself carries no test code for it.

#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QSaveFile>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int kPollMilliseconds = 50;
const char *const kMainOutlets[] = {"TextTitle",           "TextInfo",      "btnInstall",
                                    "ProgressDownloading", "textDownload",  "imgCycleScrollView",
                                    "btnIndicator1",       "btnIndicator2", "btnIndicator3",
                                    "btnIndicator4",       "btnIndicator5"};

QString plainText(const QString &maybeHtml) {
    if (!Qt::mightBeRichText(maybeHtml))
        return maybeHtml;
    QTextDocument document;
    document.setHtml(maybeHtml);
    return document.toPlainText();
}

// The text a widget shows: QLabel and buttons directly, other fields through their
// "stringValue"/"htmlValue" properties when they have them.
QJsonObject describeWidget(const QWidget *widget) {
    QJsonObject out;
    out["visible"] = widget->isVisible();
    out["class"] = widget->metaObject()->className();
    if (auto *label = qobject_cast<const QLabel *>(widget)) {
        out["text"] = plainText(label->text());
        out["html"] = label->text();
    } else if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        out["text"] = button->text();
    } else if (auto *bar = qobject_cast<const QProgressBar *>(widget)) {
        out["value"] = bar->value();
        out["maximum"] = bar->maximum();
    }
    for (const char *property : {"stringValue", "htmlValue"}) {
        QVariant value = widget->property(property);
        if (value.isValid())
            out[property == QByteArray("stringValue") ? "text" : "html"] = value.toString();
    }
    return out;
}

QWidget *findMainWindow() {
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->findChild<QWidget *>("btnInstall") && top->findChild<QWidget *>("TextTitle") &&
            !qobject_cast<QDialog *>(top))
            return top;
    }
    return nullptr;
}

QJsonArray buttonsOf(const QWidget *window) {
    QJsonArray buttons;
    for (auto *button : window->findChildren<QAbstractButton *>()) {
        if (!button->isVisible())
            continue;
        QJsonObject entry;
        entry["name"] = button->objectName();
        entry["text"] = QString(button->text()).remove('&');
        buttons.append(entry);
    }
    return buttons;
}

// An alert is a dialog with the message-box properties "text" and "informativeText" (the
// installer's alert panel and QMessageBox both have them).
bool isAlert(const QWidget *window) {
    return qobject_cast<const QDialog *>(window) && window->property("informativeText").isValid();
}

QJsonObject describeAlert(const QWidget *alert) {
    QJsonObject out;
    out["text"] = plainText(alert->property("text").toString());
    out["informativeText"] = plainText(alert->property("informativeText").toString());
    out["buttons"] = buttonsOf(alert);
    return out;
}

QJsonObject describeDialog(const QDialog *dialog) {
    QJsonObject out;
    out["name"] = dialog->objectName();
    out["title"] = dialog->windowTitle();
    QJsonObject labels;
    for (auto *label : dialog->findChildren<QLabel *>())
        if (label->isVisible() && !label->objectName().isEmpty())
            labels[label->objectName()] = plainText(label->text());
    out["labels"] = labels;
    out["buttons"] = buttonsOf(dialog);
    return out;
}

QJsonObject describeMainWindow(const QWidget *window) {
    QJsonObject out;
    out["visible"] = window->isVisible();
    out["title"] = window->windowTitle();
    QJsonObject outlets;
    for (const char *name : kMainOutlets)
        if (auto *widget = window->findChild<QWidget *>(name))
            outlets[name] = describeWidget(widget);
    out["outlets"] = outlets;
    return out;
}

// The wall-clock time at which the first window was shown, 0 until then. Watched from the
// application object's construction on, so that a benchmark can time launch-to-window.
double g_firstWindowShownAt = 0;

class ShowWatcher : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && g_firstWindowShownAt == 0) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && widget->isWindow())
                g_firstWindowShownAt =
                    static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        }
        return false;
    }
};

// How late the main thread's event loop runs a 10 ms timer while `active` says so: what a
// user feels as a window that stops answering.
class LatencyMeter : public QObject {
  public:
    LatencyMeter(QObject *parent, QString path) : QObject(parent), path_(std::move(path)) {
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { sample(); });
        clock_.start();
        timer_.start(kIntervalMs);
    }
    bool active = false;

  private:
    static constexpr int kIntervalMs = 10;
    void sample() {
        const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
        if (active && last_ > 0)
            lateness_.push_back(std::max(0.0, now - last_ - kIntervalMs));
        last_ = now;
        if (!lateness_.empty() && lateness_.size() % 25 == 0)
            write();
    }
    void write() const {
        std::vector<double> sorted = lateness_;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&](double share) {
            return sorted[std::min(
                sorted.size() - 1,
                static_cast<size_t>(share * static_cast<double>(sorted.size())))];
        };
        QSaveFile file(path_);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QString("samples %1 p50 %2 p99 %3 max %4\n")
                           .arg(sorted.size())
                           .arg(at(0.5), 0, 'f', 2)
                           .arg(at(0.99), 0, 'f', 2)
                           .arg(sorted.back(), 0, 'f', 2)
                           .toUtf8());
            file.commit();
        }
    }
    QString path_;
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    std::vector<double> lateness_;
};

class Driver : public QObject {
  public:
    explicit Driver(const QString &folder, bool shots, bool latency)
        : QObject(QCoreApplication::instance()), folder_(folder), shots_(shots) {
        QDir().mkpath(folder_);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(kPollMilliseconds);
        if (latency)
            meter_ = new LatencyMeter(this, folder_ + "/latency.txt");
    }

  private:
    void tick() {
        runNewCommands();
        QJsonObject state = snapshot();
        if (meter_) {
            QJsonObject outlets = state["main"].toObject()["outlets"].toObject();
            meter_->active =
                outlets["textDownload"].toObject()["text"].toString().startsWith("Installing");
        }
        QByteArray compact = QJsonDocument(state).toJson(QJsonDocument::Compact);
        if (compact == lastState_)
            return;
        lastState_ = compact;
        writeState(state, compact);
        if (shots_)
            saveViewShot(state);
    }

    QJsonObject snapshot() const {
        QJsonObject state;
        QJsonArray alerts, dialogs, windows;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            windows.append(QString("%1 %2").arg(top->metaObject()->className(), top->objectName()));
            if (isAlert(top))
                alerts.append(describeAlert(top));
            else if (auto *dialog = qobject_cast<QDialog *>(top))
                dialogs.append(describeDialog(dialog));
        }
        if (QWidget *main = findMainWindow())
            state["main"] = describeMainWindow(main);
        state["windows"] = windows;
        if (g_firstWindowShownAt > 0)
            state["firstWindowShownAt"] = g_firstWindowShownAt;
        state["alerts"] = alerts;
        state["dialogs"] = dialogs;
        return state;
    }

    void writeState(QJsonObject state, const QByteArray &compact) {
        state["sequence"] = ++sequence_;
        QSaveFile file(folder_ + "/state.json");
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
            file.commit();
        }
        QFile history(folder_ + "/states.jsonl");
        if (history.open(QIODevice::Append))
            history.write(compact + "\n");
    }

    static QString viewKind(const QJsonObject &state) {
        if (!state["alerts"].toArray().isEmpty())
            return "alert";
        if (!state["dialogs"].toArray().isEmpty())
            return "dialog";
        QJsonObject outlets = state["main"].toObject()["outlets"].toObject();
        if (outlets["ProgressDownloading"].toObject()["visible"].toBool())
            return "download";
        if (outlets["btnInstall"].toObject()["visible"].toBool())
            return "home";
        return "window";
    }

    // What makes a view: which outlets show, their texts, the alerts and dialogs; not the
    // progress value, so a moving bar is one view.
    static QByteArray viewSignature(const QJsonObject &state) {
        QJsonObject outlets = state["main"].toObject()["outlets"].toObject();
        for (const QString &name : outlets.keys()) {
            QJsonObject outlet = outlets[name].toObject();
            outlet.remove("value");
            outlets[name] = outlet;
        }
        QJsonObject view{
            {"outlets", outlets}, {"alerts", state["alerts"]}, {"dialogs", state["dialogs"]}};
        return QJsonDocument(view).toJson(QJsonDocument::Compact);
    }

    void saveViewShot(const QJsonObject &state) {
        QWidget *front = frontWindow();
        if (!front || !state["main"].toObject()["visible"].toBool())
            return;
        QByteArray signature = viewSignature(state);
        if (signature == lastView_)
            return;
        lastView_ = signature;
        QString name = QString("%1/shot-%2-%3.png")
                           .arg(folder_)
                           .arg(++shotCount_, 2, 10, QChar('0'))
                           .arg(viewKind(state));
        front->grab().save(name, "PNG");
    }

    static QWidget *frontWindow() {
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible())
            return modal;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && qobject_cast<QDialog *>(top))
                return top;
        return findMainWindow();
    }

    void runNewCommands() {
        QFile file(folder_ + "/commands");
        if (!file.open(QIODevice::ReadOnly))
            return;
        QList<QByteArray> lines = file.readAll().split('\n');
        // The last piece is an unfinished line (or empty); it is read on a later tick.
        for (qsizetype i = commandsDone_; i + 1 < lines.size(); ++i, ++commandsDone_)
            run(QString::fromUtf8(lines[i]).trimmed());
    }

    void run(const QString &command) {
        const QString verb = command.section(' ', 0, 0);
        const QString argument = command.section(' ', 1);
        if (verb == "click")
            clickLater(findButton([&](QAbstractButton *b) { return b->objectName() == argument; }));
        else if (verb == "press")
            clickLater(findButton(
                [&](QAbstractButton *b) { return QString(b->text()).remove('&') == argument; }));
        else if (verb == "close")
            closeMainWindowLater();
        else if (verb == "screenshot")
            if (QWidget *front = frontWindow())
                front->grab().save(argument, "PNG");
    }

    template <typename Match>
    static QAbstractButton *findButton(Match match) {
        QList<QWidget *> tops = QApplication::topLevelWidgets();
        // Modal windows first: their buttons are the ones a user can reach.
        std::stable_sort(tops.begin(), tops.end(), [](QWidget *a, QWidget *b) {
            return qobject_cast<QDialog *>(a) && !qobject_cast<QDialog *>(b);
        });
        for (QWidget *top : tops) {
            if (!top->isVisible())
                continue;
            for (auto *button : top->findChildren<QAbstractButton *>())
                if (button->isVisible() && button->isEnabled() && match(button))
                    return button;
        }
        return nullptr;
    }

    // Clicks from a fresh turn of the event loop: a click that opens a modal loop must not run
    // inside this tick.
    static void clickLater(QAbstractButton *button) {
        if (button)
            QTimer::singleShot(0, button, &QAbstractButton::click);
    }

    static void closeMainWindowLater() {
        if (QWidget *main = findMainWindow())
            QTimer::singleShot(0, main, &QWidget::close);
    }

    QString folder_;
    bool shots_;
    QTimer timer_;
    LatencyMeter *meter_ = nullptr;
    QByteArray lastState_;
    QByteArray lastView_;
    qsizetype commandsDone_ = 0;
    int sequence_ = 0;
    int shotCount_ = 0;
};

// Runs while the application object is still being constructed; the driver starts with the
// first turn of its event loop, when the object is complete.
void startDriver() {
    const QByteArray folder = qgetenv("HOIST_DRIVER_DIR");
    if (folder.isEmpty())
        return;
    // Only this process is driven: the programs it starts (the installed product) must not
    // load the driver and write into the same folder.
    qunsetenv("HOIST_DRIVER_DIR");
    if (qgetenv("LD_PRELOAD").contains("libhoist-driver"))
        qunsetenv("LD_PRELOAD");
    const bool shots = qgetenv("HOIST_DRIVER_SHOTS") == "1";
    qunsetenv("HOIST_DRIVER_SHOTS");
    QCoreApplication::instance()->installEventFilter(new ShowWatcher(QCoreApplication::instance()));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [folder, shots] {
            if (qobject_cast<QApplication *>(QCoreApplication::instance()))
                new Driver(QString::fromLocal8Bit(folder), shots,
                           qgetenv("HOIST_DRIVER_LATENCY") == "1");
        },
        Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
