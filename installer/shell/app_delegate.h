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
// (any thread). Background threads reach the window only through platform/ui/main_thread.h.

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
    InstallerConfig dictRead;
    std::string m_BundleVersion;
    std::string m_Platform;
    std::atomic<bool> m_bDownloadOld{false};
    std::atomic<bool> m_bDownloadRelease{false};
    std::atomic<bool> m_bCanDrectExit{true};
    std::atomic<bool> m_bReInstallDownlod{true};
    std::atomic<bool> m_bFinishedDownlod{false};
    std::atomic<int32_t> m_nFinishedResult{0};
    std::atomic<int32_t> m_nViewChangeForTest{0};
    // An install run is under way (from its start until its last step on the main thread).
    std::atomic<bool> m_bRunActive{false};
    // The archive's path and folder: main thread only (the run thread hands them over there,
    // since a key press can show the result view while a run is under way).
    std::string m_desDMGPath;
    // MD5 (lower-case hex) of the archive at m_desDMGPath that passed verification: written by
    // the run thread before it hands installDmg to the main thread, which checks the file it
    // unpacks against it.
    std::string m_desDMGDigest;
    std::string m_desDMGDirPath;
    std::string m_CycleScrollZipPath;
    std::string m_CycleScrollDirPath;
    std::atomic<uint64_t> m_timeDownloadCycle{0};
    std::atomic<int32_t> m_idxIndicator1{0};
    std::atomic<int32_t> m_idxIndicator2{0};
    std::atomic<int32_t> m_idxIndicator3{0};
    std::atomic<int32_t> m_idxIndicator4{0};
    std::atomic<int32_t> m_idxIndicator5{0};
    std::unique_ptr<platform::ui::Timer> showTimer;  // progress poll; see ensureShowTimer
    std::unique_ptr<platform::ui::Timer> m_virtualProgressTimer;
    double m_virtualProgressValue = 0;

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
    void changeDownloadingValue(double value);
    void changeDownloadingColor(const std::optional<std::string> &colorText);
    void keyDown(const QKeyEvent &event);
    void viewChangeForTest();

    // ---- Single instance, quit, reopen, log, exit (app_delegate_lifecycle.cpp) ----
    void checkIsRunning();
    // The quit request (window close button, Ctrl+Q). Never ends the process itself unless
    // quitting needs no confirmation; the process ends only through delayExitAPP.
    void applicationShouldTerminate();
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
    void beginDownloadInstall();
    void installDmg();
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
    void showResultMessage(int32_t code);
    void fitBottomBand();
    void showTestAlert(const char *name);

    AppServices services_;
    std::unique_ptr<QWidget> mainWindow_;  // the loaded interface file's window
};

}  // namespace hoist
