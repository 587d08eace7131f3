// The launch: the main interface file, its outlets, and the two launch callbacks in order.

#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocumentFragment>

#include "installer/carousel/cycle_scroll_view.h"
#include "installer/shell/alert_texts.h"
#include "installer/shell/app_delegate.h"
#include "installer/shell/bundle_info.h"
#include "installer/shell/event_names.h"
#include "installer/shell/tally_bridge.h"
#include "installer/widgets/hyperlink_text_field.h"
#include "platform/core/bundle.h"
#include "platform/core/log.h"
#include "platform/core/user_defaults.h"
#include "platform/ui/accessible_roles.h"
#include "platform/ui/eliding_widgets.h"
#include "platform/ui/interface_loader.h"

namespace hoist {
namespace {

// Starts from the widget's own palette, so roles other than WindowText and Text keep their
// colours.
void setTextColor(QWidget *widget, const Rgba &color) {
    QPalette palette = widget->palette();
    const QColor qcolor =
        QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                         static_cast<float>(color.blue), static_cast<float>(color.alpha));
    palette.setColor(QPalette::WindowText, qcolor);
    palette.setColor(QPalette::Text, qcolor);
    widget->setPalette(palette);
}

std::string productId(const InstallerConfig &config) {
    return config.text("productID").value_or("");
}

}  // namespace

void AppDelegate::registerInterfaceClasses(platform::ui::InterfaceLoader &loader) {
    // Before the first window: what the interface files mark as windows and alerts.
    platform::ui::installAccessibleRoles();
    loader.registerClass("HyperlinkTextField",
                         [](QWidget *parent) { return new HyperlinkTextField(parent); });
    registerCarouselInterfaceClasses(loader);
}

// The local pointer owns the widget tree until connectOutlets accepts it; only then does
// mainWindow_ take over. On false the tree is destroyed on return, so no outlet may be used
// afterwards and the launch must stop.
bool AppDelegate::loadMainInterface(const QString &uiFilePath) {
    platform::ui::InterfaceLoader loader;
    registerInterfaceClasses(loader);
    QString error;
    std::unique_ptr<QWidget> loaded = loader.load(uiFilePath, &error);
    if (!loaded) {
        platform::logFormat("The main interface file cannot be loaded: %s",
                            error.toUtf8().constData());
        return false;
    }
    if (!connectOutlets(loaded.get()))
        return false;
    mainWindow_ = std::move(loaded);
    return true;
}

bool AppDelegate::connectOutlets(QWidget *loadedWindow) {
    using platform::ui::findOutlet;
    // Gathers the failed lookups instead of stopping at the first, so that one log line names them
    // together.
    QStringList problems;
    window = loadedWindow;
    TextTitle = findOutlet<QLabel>(window, "TextTitle", problems);
    TextInfo = findOutlet<HyperlinkTextField>(window, "TextInfo", problems);
    btnInstall = findOutlet<QPushButton>(window, "btnInstall", problems);
    InstallBg = findOutlet<QLabel>(window, "InstallBg", problems);
    homeView = findOutlet<QWidget>(window, "homeView", problems);
    ProgressDownloading = findOutlet<QProgressBar>(window, "ProgressDownloading", problems);
    textDownload = findOutlet<QLabel>(window, "textDownload", problems);
    imgCycleScrollView = findOutlet<CycleScrollView>(window, "imgCycleScrollView", problems);
    // Holds the addresses of the members so the loop can assign them: i = 0 looks up
    // "btnIndicator1" and stores the result in btnIndicator1.
    QPushButton **indicators[] = {&btnIndicator1, &btnIndicator2, &btnIndicator3, &btnIndicator4,
                                  &btnIndicator5};
    for (int i = 0; i < 5; ++i) {
        const std::string name = "btnIndicator" + std::to_string(i + 1);
        *indicators[i] = findOutlet<QPushButton>(window, name.c_str(), problems);
    }
    // Outlets may be dereferenced only below this check; TextInfo and the buttons are used right
    // after it.
    if (!problems.isEmpty()) {
        platform::logFormat("The main interface file is incomplete: %s",
                            problems.join(QStringLiteral("; ")).toUtf8().constData());
        window = nullptr;
        return false;
    }
    TextInfo->setWorkspace(services_.workspace);
    connectActions();
    return true;
}

void AppDelegate::connectActions() {
    connect(btnInstall, &QPushButton::clicked, this, [this] { btnInstallClick(); });
    connect(btnIndicator1, &QPushButton::clicked, this, [this] { btnIndicator1Clicked(); });
    connect(btnIndicator2, &QPushButton::clicked, this, [this] { btnIndicator2Clicked(); });
    connect(btnIndicator3, &QPushButton::clicked, this, [this] { btnIndicator3Clicked(); });
    connect(btnIndicator4, &QPushButton::clicked, this, [this] { btnIndicator4Clicked(); });
    connect(btnIndicator5, &QPushButton::clicked, this, [this] { btnIndicator5Clicked(); });
    // Ctrl+Q, like the close button, is the quit request (spelled out: some platform themes
    // have no standard quit key).
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    // With the default context the shortcut would work only while its own window is the active
    // one.
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, [this] { applicationShouldTerminate(); });
}

void AppDelegate::awakeFromNib() {
    // The key monitor of the test views, the close button and the window's Return key all
    // pass through eventFilter.
    qApp->installEventFilter(this);
    platform::ui::setAccessibleWindowRole(window);
    // Return presses the button of the view, as the default button of a dialog: the button
    // itself when it has the focus, otherwise through the window (eventFilter).
    btnInstall->setAutoDefault(true);
    btnInstall->setDefault(true);
    // Links of the styled texts take the window's accent colour.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Link, QColor(0x2f, 0x6b, 0xf0));
    QApplication::setPalette(palette);
}

void AppDelegate::applicationWillFinishLaunching() {
    window->hide();
    m_bDownloadRelease = false;
    const platform::Bundle *bundle = platform::Bundle::main();
    dictRead = InstallerConfig::load(bundle);
    m_bTestViews = testViewsEnabled(dictRead);
    const std::string product_id = productId(dictRead);
    if (dictRead.boolean("isGA")) {
        const std::string guid = dictRead.text("productGUID").value_or("");
        const std::string measurement = tallyMeasurement(dictRead, tally_measurement());
        tally_initialize(measurement.c_str(), product_id.c_str(), guid.c_str());
    }
    m_BundleVersion = bundle_product_version().value_or("");
    const std::string firstRun = firstRunKey(product_id, m_BundleVersion);
    if (!platform::UserDefaults::standard().boolForKey(firstRun)) {
        platform::UserDefaults::standard().setBool(firstRun, true);
        tally_core_event(events::kNewUser, "");
    }
    CusCoreEventEx(events::kLaunch, "");
    fillWindowTexts();
}

void AppDelegate::showAgreementLine() {
    const platform::Bundle *bundle = platform::Bundle::main();
    const std::string privacy = localizedText(bundle, "PRIVACY", dictRead.text("privacy"));
    const std::string eula = localizedText(bundle, "EULA", dictRead.text("eula"));
    TextInfo->setAllowsEditingTextAttributes(true);
    TextInfo->setAnnouncement(false);
    const QString html =
        substitute(localizedQString("INSTALL_INFO"),
                   {QString::fromStdString(privacy), QString::fromStdString(eula)});
    const QFont font = TextInfo->font();
    const QTextDocumentFragment text = stringFromHTML(html, &font);
    // The line starts on the reading side of its language: left, or right for Arabic.
    const bool rightToLeft = platform::ui::textDirection(text.toPlainText()) == Qt::RightToLeft;
    TextInfo->setAlignment(Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    TextInfo->setAttributedStringValue(text);
}

// The whole window mirrors for a right-to-left language, as its dialogs do: the bar fills
// from the right and the texts start at the right. The controls stand symmetric about the
// middle, so their places stay; the carousel keeps its strip left to right, since the
// indicators already number its pages from the other end.
void AppDelegate::mirrorForLanguage() {
    const Qt::LayoutDirection direction = platform::ui::textDirection(TextInfo->stringValue());
    window->setLayoutDirection(direction);
    imgCycleScrollView->setLayoutDirection(Qt::LeftToRight);
}

// The window is named after the product, as its title line shows it. (The bar is named by
// the status line under it, which the interface file names as its accessibleNameFrom.)
void AppDelegate::nameWindow(const QString &product) {
    const QString title = substitute(localizedQString("WINDOW_TITLE"), {product});
    window->setWindowTitle(title);
    window->setAccessibleName(title);
}

// The window's picture at the screen's density: QIcon picks InstallBg@2x.png beside
// InstallBg.png on a dense screen, where the interface file's plain pixmap would be blown up.
void AppDelegate::loadWindowArt() {
    const platform::Bundle *bundle = platform::Bundle::main();
    const auto path = bundle ? bundle->pathForResource("InstallBg", "png") : std::nullopt;
    if (!path)
        return;
    const QIcon art(QString::fromStdString(*path));
    InstallBg->setPixmap(art.pixmap(InstallBg->size(), window->devicePixelRatioF()));
}

void AppDelegate::fillWindowTexts() {
    const platform::Bundle *bundle = platform::Bundle::main();
    loadWindowArt();
    showAgreementLine();
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    btnInstall->setText(localizedQString("Install"));
    setButtonTitleColor();
    const QString product =
        QString::fromStdString(localizedText(bundle, "PRODUCT_NAME", dictRead.text("product")));
    TextTitle->setText(product);
    if (auto color = dictRead.text("MainTitleColor"))
        setTextColor(TextTitle, parseColorTriple(*color));
    textDownload->setText(localizedQString("DOWNLOADING"));
    const auto downloadColor = dictRead.text("DownloadColor");
    setTextColor(textDownload,
                 downloadColor ? parseColorTriple(*downloadColor) : Rgba{0.4, 0.4, 0.4, 1});
    nameWindow(product);
    mirrorForLanguage();
    fitBottomBand();
}

void AppDelegate::hideLaunchControls() {
    ProgressDownloading->hide();
    textDownload->hide();
    for (QPushButton *button :
         {btnIndicator1, btnIndicator2, btnIndicator3, btnIndicator4, btnIndicator5}) {
        button->hide();
    }
    imgCycleScrollView->hide();
}

// Sets the starting state, then divides at checkIsRunning: a second copy returns with its window
// still hidden and neither the progress timer nor the download thread started. Otherwise the log,
// the machine detection, the views and the download follow in that order.
void AppDelegate::applicationDidFinishLaunching() {
    window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // Stays true while the second-instance alert is up, so a quit request there exits without
    // asking for confirmation.
    m_bCanDrectExit = true;
    m_bReInstallDownlod = true;
    m_bFinishedDownlod = false;
    m_nFinishedResult = 0;
    m_nViewChangeForTest = 0;
    // Must be cleared before checkHwMachine, which may set it to true.
    m_bDownloadOld = false;
    ProgressDownloading->setRange(0, 100);
    changeDownloadingColor(dictRead.text("barcolor"));
    // Also hides the progress bar and its text, which displayViewController shows again once this
    // copy is known to go on.
    hideLaunchControls();
    cycleScrollViewInit();
    // The other copy's run owns the support folder, its log and its partial archive: this one
    // starts nothing and only waits for the alert's answer.
    if (checkIsRunning())
        return;
    initLog();
    // Comes after initLog because each event it sends is logged too, and those lines belong in the
    // new log file.
    checkHwMachine();
    CusCoreEventEx(events::kInitialized, "");
    beginDownloadCycleImg();
    dealCycleImgChanged();
    connectCarouselNotifications();
    // From here a quit request asks first; updateInitUI and updateUI lift this again.
    m_bCanDrectExit = false;
    displayViewController();
    startVirtualProgress();
    window->show();
    window->raise();
    window->activateWindow();
    // Started last, once m_Platform, the flags and the window are set up, because the new thread
    // runs alongside this one.
    services_.detachThread([this] { downloadWebConfigThenInstall(); });
}

}  // namespace hoist
