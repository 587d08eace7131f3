/*
 * Builds and runs the dialog that offers to reinstall, to start the installed program or to close.
 * The constructor loads the window, binds its widgets and sets the fixed button titles; if that
 * fails window() stays null, and the methods that use the window must not be called. A caller then
 * stores colours, calls applyTextColor to fill and size the dialog, and calls runModal. Buttons
 * and the window's close button all end the modal run through QDialog::done, whose code becomes
 * the answer.
 */
#include "installer/pipeline/reinstall_window_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <algorithm>
#include <memory>

#include "installer/shell/alert_texts.h"
#include "installer/shell/installer_config.h"
#include "platform/core/bundle.h"
#include "platform/core/log.h"
#include "platform/ui/eliding_widgets.h"
#include "platform/ui/interface_loader.h"

namespace hoist {

namespace {

constexpr const char *kInterfaceFile = "ReInstallWindowController";

QColor colorFromTriple(const std::string &text) {
    Rgba c = parseColorTriple(text);
    // Components outside 0 to 1 are pulled to the nearer end, so 1.2 counts as 1.0.
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(unit(c.red)), static_cast<float>(unit(c.green)),
                            static_cast<float>(unit(c.blue)), 1.0f);
}

// Changes one role in a copy of the widget's palette, so its other colours stay as they were.
void setTextColor(QWidget *widget, QPalette::ColorRole role, const QColor &color) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

// The size a *_SIZE text asks for, or none when it is missing or not above 0.
std::optional<double> requestedSize(const platform::Bundle *bundle, const char *key) {
    std::string text = localizedText(bundle, key, std::nullopt);
    // A lookup that gives back the key itself is taken to mean that there is no such text.
    if (text == key) {
        return std::nullopt;
    }
    double size = leadingNumber(text);
    return size > 0 ? std::optional<double>(size) : std::nullopt;
}

// Starts from the application's font, so family and style follow the desktop and only size and
// weight differ.
QFont systemFont(double pointSize, bool bold) {
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

}  // namespace

ReInstallWindowController::ReInstallWindowController(QWidget *parent,
                                                     const platform::Bundle *bundle)
    : bundle_(bundle ? bundle : platform::Bundle::main()) {
    // With no bundle at all the path is empty too, and the same message is logged.
    std::optional<std::string> path =
        bundle_ ? bundle_->pathForResource(kInterfaceFile, "ui") : std::nullopt;
    if (!path) {
        platform::logFormat("Interface file %s.ui not found", kInterfaceFile);
        return;
    }
    QString error;
    std::unique_ptr<QWidget> root =
        platform::ui::InterfaceLoader().load(QString::fromStdString(*path), &error);
    // Ownership leaves the unique_ptr only once the root proves to be a dialog; another kind of
    // widget is deleted on return.
    if (auto *dialog = qobject_cast<QDialog *>(root.get())) {
        window_ = dialog;
        root.release();
    } else {
        platform::logFormat("Cannot load the reinstall dialog: %s",
                            error.isEmpty() ? "not a dialog" : qPrintable(error));
        return;
    }
    if (!connectOutlets()) {
        // Deleting the window clears the QPointer, which is how window() comes to report the
        // failure as nullptr.
        delete window_.data();
        return;
    }
    if (parent) {
        // setParent with flags keeps the dialog a window of its own; the form without flags would
        // embed it in the parent.
        window_->setParent(parent, window_->windowFlags() | Qt::Dialog);
    }
    windowObject_ = window_.data();
    window_->installEventFilter(this);
    // The style sheet first, so that the colours set from here on are not replaced by it.
    window_->ensurePolished();
    for (QWidget *child : window_->findChildren<QWidget *>())
        child->ensurePolished();
    windowDidLoad();
}

ReInstallWindowController::~ReInstallWindowController() {
    // If a parent window has deleted the dialog already, the QPointer is null and this does
    // nothing.
    delete window_.data();
}

bool ReInstallWindowController::connectOutlets() {
    QStringList problems;
    TextTitle = platform::ui::findOutlet<QLabel>(window_.data(), "TextTitle", problems);
    TextInfo = platform::ui::findOutlet<QLabel>(window_.data(), "TextInfo", problems);
    btnInstall = platform::ui::findOutlet<QPushButton>(window_.data(), "btnInstall", problems);
    btnStart = platform::ui::findOutlet<QPushButton>(window_.data(), "btnStart", problems);
    btnClose = platform::ui::findOutlet<QPushButton>(window_.data(), "btnClose", problems);
    // Tested after all the lookups, so that one log line names every outlet that failed, and no
    // signal is connected on a half-bound dialog.
    if (!problems.isEmpty()) {
        platform::logFormat("Reinstall dialog: %s", qPrintable(problems.join(", ")));
        return false;
    }
    connect(btnInstall, &QPushButton::clicked, this, &ReInstallWindowController::btnInstallClicked);
    connect(btnStart, &QPushButton::clicked, this, &ReInstallWindowController::btnStartClicked);
    connect(btnClose, &QPushButton::clicked, this, &ReInstallWindowController::btnCloseClicked);
    return true;
}

QString ReInstallWindowController::localized(const char *key) const {
    return QString::fromStdString(localizedText(bundle_, key));
}

QString ReInstallWindowController::productName() const {
    // The bundle's own name goes along with the PRODUCT_NAME lookup when the bundle has one.
    std::optional<std::string> name = bundle_ ? bundle_->infoString("CFBundleName") : std::nullopt;
    return QString::fromStdString(localizedText(bundle_, "PRODUCT_NAME", name));
}

void ReInstallWindowController::windowDidLoad() {
    Qt::WindowFlags flags = window_->windowFlags();
    flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
               Qt::WindowContextHelpButtonHint);
    // CustomizeWindowHint makes the title bar follow the hints given here instead of the
    // platform's defaults. Changing flags hides a window that is showing, so this belongs before
    // the modal run.
    window_->setWindowFlags(flags | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowCloseButtonHint);
    btnInstall->setText(localized("ReInstall"));
    btnStart->setText(localized("STARTAPP"));
    btnClose->setText(localized("CLOSE"));
    setTextColor(btnInstall, QPalette::ButtonText, Qt::white);
    setTextColor(btnStart, QPalette::ButtonText, Qt::white);
}

// Only stores the colour; it reaches the label at the next applyTextColor.
void ReInstallWindowController::changeTitleTextColor(const std::optional<std::string> &text) {
    if (text) {
        m_TitleTextColor = colorFromTriple(*text);
    }
}

void ReInstallWindowController::changeInfoTextColor(const std::optional<std::string> &text) {
    if (text) {
        m_InfoTextColor = colorFromTriple(*text);
    }
}

// Texts, fonts and direction all come before the final fitToTexts, which measures them. Call it
// again after changing a colour.
void ReInstallWindowController::applyTextColor() {
    const QString name = productName();
    TextTitle->setText(substitute(localized("REINSTALL_TITLE"), {name}));
    setTextColor(TextTitle, QPalette::WindowText, m_TitleTextColor);
    // Without a usable size the label keeps the font it already has.
    if (std::optional<double> size = requestedSize(bundle_, "REINSTALL_TITLE_SIZE")) {
        TextTitle->setFont(systemFont(*size, true));
    }
    // The explanation is given the product name twice, for a text that mentions it in two places.
    TextInfo->setText(substitute(localized("REINSTALL_INFO"), {name, name}));
    setTextColor(TextInfo, QPalette::WindowText, m_InfoTextColor);
    if (std::optional<double> size = requestedSize(bundle_, "REINSTALL_INFO_SIZE")) {
        TextInfo->setFont(systemFont(*size, false));
    }
    setTextColor(btnClose, QPalette::ButtonText, m_InfoTextColor);
    // A right-to-left translation mirrors the dialog: texts from the right, buttons on the left.
    window_->setLayoutDirection(platform::ui::textDirection(TextTitle->text()));
    fitToTexts();
}

void ReInstallWindowController::fitToTexts() {
    QLayout *layout = window_->layout();
    // Brings the layout up to date with the new texts and fonts before its size is asked for.
    layout->activate();
    const int width =
        std::clamp(layout->sizeHint().width(), window_->minimumWidth(), window_->maximumWidth());
    // Height follows from the clamped width, since wrapped text grows taller as it gets narrower.
    // With a hint of 380 and a least width of 420, the height is worked out for 420.
    window_->resize(width, std::max(layout->totalHeightForWidth(width), window_->minimumHeight()));
}

void ReInstallWindowController::btnInstallClicked() {
    window_->done(kReinstall);
}
void ReInstallWindowController::btnStartClicked() {
    window_->done(kStartInstalled);
}
void ReInstallWindowController::btnCloseClicked() {
    // kClose is 0, the same value as QDialog::Rejected, so dismissing the dialog with Escape gives
    // this answer as well.
    window_->done(kClose);
}
void ReInstallWindowController::windowWillClose() {
    window_->done(kClose);
}

bool ReInstallWindowController::eventFilter(QObject *watched, QEvent *event) {
    // Compared as objects: the window may be half destroyed when its last events arrive.
    if (event->type() == QEvent::Close && watched == windowObject_ && window_->isVisible()) {
        windowWillClose();
        // The event is consumed, so the dialog does not act on the same close a second time.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

int ReInstallWindowController::runModal() {
    // Blocks in a nested event loop until one of the handlers calls done, and gives back the code
    // passed to it.
    int answer = window_->exec();
    window_->hide();
    return answer;
}

}  // namespace hoist
