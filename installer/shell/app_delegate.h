#pragma once
// AppDelegate: the installer's controller. It holds all of the installer's state; its
// operations are grouped by subsystem into files of their own:
//   installer/shell/     launch, detection, window views and progress, single instance, quit,
//                        log, telemetry wrappers
//   installer/pipeline/  remote configuration, install runs, installation, reinstall dialog
//   installer/carousel/  carousel package and indicators
//
// Threads: everything runs on the main thread except downloadWebConfigThenInstall,
// downloadWebConfig and beginDownloadInstall (background threads) and the telemetry wrappers
// (any thread). Background threads reach the window and the fields only through
// platform/ui/main_thread.h; each field below names its owner.

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "installer/shell/app_services.h"
#include "installer/shell/installer_config.h"

class QEvent;
class QFont;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextDocumentFragment;
class QWidget;

namespace platform::ui {
class InterfaceLoader;
class Timer;
}  // namespace platform::ui

namespace hoist {

class HyperlinkTextField;
class CycleScrollView;  // installer/carousel
class VerifiedArchive;  // installer/pipeline
struct InstallOutcome;  // installer/pipeline/install_step.h

// What an install run produces, as one value: the run's thread fills its own copy (begun from
// the controller's fields when the run starts) and finishRun hands it to the main thread,
// which takes it into the fields named beside each member.
struct RunState {
    int32_t finishedResult = 0;     // m_nFinishedResult: 0, an engine code or an InstallResult
    bool finishedDownload = false;  // m_bFinishedDownlod: a verified archive is ready
    bool reinstallDownload = true;  // m_bReInstallDownlod: delete a leftover before downloading
    std::string archivePath;        // m_desDMGPath: written only on success
    // m_verifiedArchive: that archive, held open with the digests it passed with
    std::shared_ptr<const VerifiedArchive> verifiedArchive;
    std::string archiveFolder;  // m_desDMGDirPath: the download folder of the last attempt
};

class AppDelegate : public QObject {
    Q_OBJECT

  public:
    explicit AppDelegate(AppServices services = AppServices::system(), QObject *parent = nullptr);
    ~AppDelegate() override;

    // ---- Outlets: filled from the main interface file (connectOutlets) ----
    QWidget *window = nullptr;
    QLabel *TextTitle = nullptr;
    HyperlinkTextField *TextInfo = nullptr;
    QPushButton *btnInstall = nullptr;
    QLabel *InstallBg = nullptr;
    QWidget *homeView = nullptr;
    QProgressBar *ProgressDownloading = nullptr;
    QLabel *textDownload = nullptr;
    CycleScrollView *imgCycleScrollView = nullptr;
    QPushButton *btnIndicator1 = nullptr;
    QPushButton *btnIndicator2 = nullptr;
    QPushButton *btnIndicator3 = nullptr;
    QPushButton *btnIndicator4 = nullptr;
    QPushButton *btnIndicator5 = nullptr;

    // ---- State ----
    // Beside each field: the thread that owns it. "main" fields are read and written on the
    // main thread only. "launch" fields are written on the main thread during the launch,
    // before any other thread starts, and only read afterwards, from any thread.
    InstallerConfig dictRead;     // launch
    std::string m_BundleVersion;  // launch
    std::string m_Platform;       // launch (detection)
    bool m_bDownloadOld = false;  // launch (detection)
    // Written by the web-configuration thread before it hands the first run's start to the
    // main thread; read from any thread through editionWord.
    std::atomic<bool> m_bDownloadRelease{false};
    bool m_bCanDrectExit = true;       // main
    int32_t m_nViewChangeForTest = 0;  // main
    // launch: the N key steps through the views only when the test views are on (init.txt
    // "TestViews" or HOIST_TEST_VIEWS=1); a shipped window ignores it.
    bool m_bTestViews = false;
    bool m_bRunActive = false;         // main: from a run's start until its last step begins
    bool m_bInstalling = false;        // main: while installDmg's worker runs
    bool m_bQuitAfterInstall = false;  // main: a quit asked for while installing
    // Set on the main thread to ask the installation's worker to stop before its exchange;
    // read by the worker between blocks.
    std::shared_ptr<std::atomic<bool>> m_installStop;
    // What an install run produces (see RunState): main. A run's thread works on its own
    // RunState and finishRun hands it back here; installDmg writes them on the main thread.
    int32_t m_nFinishedResult = 0;
    bool m_bFinishedDownlod = false;
    bool m_bReInstallDownlod = true;
    std::string m_desDMGPath;
    // The archive at m_desDMGPath as it passed verification, held open; installDmg unpacks
    // from its descriptor.
    std::shared_ptr<const VerifiedArchive> m_verifiedArchive;
    std::string m_desDMGDirPath;
    std::string m_CycleScrollZipPath;                // main
    std::string m_CycleScrollDirPath;                // main
    uint64_t m_timeDownloadCycle = 0;                // main
    int32_t m_idxIndicator1 = 0;                     // main
    int32_t m_idxIndicator2 = 0;                     // main
    int32_t m_idxIndicator3 = 0;                     // main
    int32_t m_idxIndicator4 = 0;                     // main
    int32_t m_idxIndicator5 = 0;                     // main
    std::unique_ptr<platform::ui::Timer> showTimer;  // main; progress poll, see ensureShowTimer
    std::unique_ptr<platform::ui::Timer> m_virtualProgressTimer;  // main
    double m_virtualProgressValue = 0;                            // main

    // Main thread: the run fields above as one value, and that value taken back into them.
    RunState runState() const;
    void adoptRunState(const RunState &run);

    const AppServices &services() const { return services_; }

    // ---- Launch (app_delegate_launch.cpp) ----
    // Loads the main interface file from the bundle's resources and connects the outlets;
    // false (with a log line naming what is missing) when the file or an outlet is missing.
    bool loadMainInterface(const QString &uiFilePath);
    // Connects the outlets of an already created window; false when one is missing.
    bool connectOutlets(QWidget *loadedWindow);
    // Registers the installer's own widget classes with the interface loader.
    static void registerInterfaceClasses(platform::ui::InterfaceLoader &loader);
    void awakeFromNib();
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();

    // ---- Detection (app_delegate_detection.cpp) ----
    void checkHwMachine();

    // ---- Window views and progress (app_delegate_views.cpp, app_delegate_progress.cpp) ----
    void displayViewController();
    void viewChangeForDownloading();
    void updateInitUI();
    void updateUI();
    void setButtonTitleColor();
    // HTML to styled text: every font run becomes the system font of the same size; colours
    // and links stay. A null font stands for the system font of default size.
    static QTextDocumentFragment stringFromHTML(const QString &html, const QFont *font);
    void startVirtualProgress();
    void updateVirtualProgress();
    void stopVirtualProgress();
    // The showTimer getter: creates the 0.2 s progress poll when the field is empty.
    platform::ui::Timer &ensureShowTimer();
    // showTimer getter, then fire.
    void fireShowTimer();
    // Invalidates and clears showTimer (when there is one).
    void clearShowTimer();
    void countTime();
    // The installing state: its text, and the bar from where the download left it to the end.
    void viewChangeForInstalling();
    void changeInstallingValue(double fraction);
    void changeDownloadingValue(double value);
    void changeDownloadingColor(const std::optional<std::string> &colorText);
    void keyDown(const QKeyEvent &event);
    void viewChangeForTest();

    // ---- Single instance, quit, reopen, log, exit (app_delegate_lifecycle.cpp) ----
    // true when a copy from another path runs: its alert is open, and the launch must stop.
    bool checkIsRunning();
    // The quit request (window close button, Ctrl+Q). Never ends the process itself unless
    // quitting needs no confirmation; the process ends only through delayExitAPP.
    void applicationShouldTerminate();
    void quitOrStopInstallation();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Another copy opened this one (the front request): come forward, then the reopen.
    void handleFrontRequest();
    void initLog();
    // The one exit path: "quit", one second, the library closed, status 0. They do not
    // return in the program (services().endProcess ends the process).
    void exitAPP();
    void delayExitAPP();

    // ---- Telemetry wrappers (app_delegate_events.cpp); any thread ----
    void CusCoreEventEx(const std::string &action, const char *label);
    void CusCoreEventEx2(const std::string &action);
    void CusCoreEventEx3(const std::string &action, const std::string &suffix);
    // "release" or "official" by m_bDownloadRelease.
    std::string editionWord() const;

    // ---- Remote configuration and install runs (installer/pipeline) ----
    void downloadWebConfig();
    void downloadWebConfigThenInstall();
    void btnInstallClick();
    // The run itself, on its own thread, starting from the main thread's RunState at its start.
    void beginDownloadInstall(RunState run);
    void installDmg();
    // Main thread: the end of installDmg's worker (its failure shown, or the launch's end).
    void finishInstallation(const InstallOutcome &outcome);
    // 1 reinstall, -1002 start the installed program, anything else close.
    int32_t showReInstallWindow();

    // ---- Carousel (installer/carousel) ----
    // Registers CycleScrollView with the loader, so the interface file creates the real view.
    static void registerCarouselInterfaceClasses(platform::ui::InterfaceLoader &loader);
    void cycleScrollViewInit();
    void connectCarouselNotifications();  // cycleImgChanged, cycleImgLoaded
    void reloadCycleScrollView();         // reloadData on the view; nothing while it is absent
    void dealCycleImgChanged();
    void dealCycleImgLoaded();
    void nameCarouselPages();
    // The five indicator buttons, each with the page index it stands for.
    std::array<std::pair<QPushButton *, int>, 5> indicatorButtons() const;
    void beginDownloadCycleImg();
    void onDownloadCycleImg(const std::string &prefix, const std::string &useLang);
    void unZipCycleScroll();
    void btnIndicator1Clicked();
    void btnIndicator2Clicked();
    void btnIndicator3Clicked();
    void btnIndicator4Clicked();
    void btnIndicator5Clicked();

  protected:
    // Window close and the application-wide key monitor of the test views.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void fillWindowTexts();
    void hideLaunchControls();
    void connectActions();
    void showAgreementLine();
    void mirrorForLanguage();
    void loadWindowArt();
    void nameWindow(const QString &product);
    // Return or Enter that reached the window unhandled presses the view's button.
    bool pressDefaultButton(QObject *watched, QEvent *event);
    void showResultMessage(int32_t code);
    void fitBottomBand();
    void showTestAlert(const char *name);
    bool isPropagatedKeyPress(QWidget *watched, const QEvent *event) const;

    AppServices services_;
    std::unique_ptr<QWidget> mainWindow_;  // the loaded interface file's window
    // Main: the key press the test-view monitor took last (compared, never dereferenced)
    // and the widget it was taken at, until a key release (see eventFilter).
    const QEvent *monitoredKeyPress_ = nullptr;
    QPointer<QWidget> monitoredKeyWidget_;
};

}  // namespace hoist
