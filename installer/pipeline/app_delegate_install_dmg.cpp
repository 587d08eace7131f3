// Installation into the Applications folder. On the main thread: the running check and the
// installing state; on a worker: the unpacking of the verified archive into a staging folder
// and the exchange with the old copy (in process where the user may write there, else in the
// install helper through one administrator prompt), quarantine removal, the launch and the
// wait for the product; back on the main thread: the failure view, or the archive's deletion
// and the exit. See product_install.h and install_helper.h for the steps themselves.

#include <unistd.h>

#include <QLabel>

#include <chrono>
#include <filesystem>
#include <thread>

#include "installer/pipeline/archive_signature.h"
#include "installer/pipeline/desktop_entry.h"
#include "installer/pipeline/install_helper.h"
#include "installer/pipeline/install_step.h"
#include "installer/pipeline/pipeline_services.h"
#include "installer/pipeline/product_install.h"
#include "installer/pipeline/quarantine.h"
#include "installer/pipeline/side_file.h"
#include "installer/pipeline/verified_archive.h"
#include "installer/shell/alert_texts.h"
#include "installer/shell/app_delegate.h"
#include "installer/shell/event_names.h"
#include "installer/shell/install_result.h"
#include "platform/core/admin_command.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/core/running_applications.h"
#include "platform/core/workspace.h"
#include "platform/ui/alerts.h"
#include "platform/ui/main_thread.h"

namespace hoist {

namespace {

constexpr int kRunningChecks = 6;
constexpr std::chrono::milliseconds kRunningCheckInterval{500};
constexpr const char *kShell = "/bin/sh";

bool productIsRunning(const AppDelegate &app) {
    std::optional<std::string> identifier = app.dictRead.text("BundleId");
    return identifier &&
           !app.services().runningApplications->withBundleIdentifier(*identifier).empty();
}

bool somethingAt(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// A budget from init.txt: a property-list integer or a text of decimal digits, else `fallback`.
uint64_t budget(const InstallerConfig &config, const char *key, uint64_t fallback) {
    std::optional<std::string> text = config.text(key);
    if (text && !text->empty() && text->size() < 20 &&
        text->find_first_not_of("0123456789") == std::string::npos)
        return std::stoull(*text);
    auto found = config.dictionary().find(key);
    if (found != config.dictionary().end()) {
        if (std::optional<int64_t> number = found->second.asInteger(); number && *number >= 0)
            return static_cast<uint64_t>(*number);
    }
    return fallback;
}

// What the worker needs, copied on the main thread before it starts.
struct InstallJob {
    ProductInstall install;
    std::string archivePath;
    std::shared_ptr<const VerifiedArchive> archive;
    bool writable = true;
    std::string helper;                // the install helper beside this executable
    std::string publicKey;             // init.txt publicKey, when the release is signed
    std::string userDesktopEntries;    // the user route writes the product's entry here
    std::string systemDesktopEntries;  // the install helper writes it here
    std::shared_ptr<std::atomic<bool>> stop;
    std::string appPath() const { return install.applications + "/" + install.product + ".app"; }
};

std::string helperPath() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / kInstallHelperName).string();
}

InstallJob installJob(const AppDelegate &app) {
    InstallJob job;
    job.install.applications = applications_folder(app.dictRead.text(kApplicationsFolderKey));
    // The user's own folder is theirs to make: it exists before the writable check, so an
    // ordinary user's installation there never asks for an administrator.
    if (app.dictRead.text(kApplicationsFolderKey) == kUserApplicationsFolder)
        platform::createDirectories(job.install.applications, 0755);
    job.install.product = app.dictRead.text("product").value_or("");
    job.install.maxUnpackedBytes =
        unpack_budget(app.m_verifiedArchive ? app.m_verifiedArchive->digests().size : 0,
                      budget(app.dictRead, "maxUnpackedBytes", kDefaultMaxUnpackedBytes),
                      budget(app.dictRead, "maxUnpackRatio", kDefaultMaxUnpackRatio));
    job.install.minFreeBytes = budget(app.dictRead, "minFreeBytes", kDefaultMinFreeBytes);
    job.archivePath = app.m_desDMGPath;
    job.archive = app.m_verifiedArchive;
    job.writable = folderIsWritable(app.services(), job.install.applications);
    job.helper = helperPath();
    job.publicKey = app.dictRead.text("publicKey").value_or("");
    job.userDesktopEntries = platform::userDesktopEntriesDirectory();
    job.systemDesktopEntries = platform::systemDesktopEntriesDirectory();
    job.stop = app.m_installStop;
    return job;
}

// The code sent and handed back; a detail follows as "installfailedinfo" when there is one
// (before the code on the administrator route, after it otherwise, as the events always ran).
int32_t failed(AppDelegate &app, InstallResult code, const std::string &detailBefore,
               const std::string &detailAfter = "") {
    if (!detailBefore.empty())
        app.CusCoreEventEx(events::kInstallFailedInfo, detailBefore.c_str());
    app.CusCoreEventEx(events::kInstallFailed, resultLabel(code).c_str());
    if (!detailAfter.empty())
        app.CusCoreEventEx(events::kInstallFailedInfo, detailAfter.c_str());
    return code;
}

// The bar follows the share of the archive read, in whole percents, on the main thread; a
// stop asked for on the main thread ends the unpacking before the exchange.
platform::ZipExtractProgress progressReporter(AppDelegate &app, const InstallJob &job) {
    auto shown = std::make_shared<int>(-1);
    return [&app, stop = job.stop, shown](double fraction) {
        const int percent = static_cast<int>(fraction * 100);
        if (percent != *shown) {
            *shown = percent;
            platform::ui::runOnMainThread(
                [&app, fraction] { app.changeInstallingValue(fraction); });
        }
        return !(stop && stop->load());
    };
}

int32_t installDirectly(AppDelegate &app, const InstallJob &job) {
    std::string problem;
    std::optional<StagingFolder> staging = StagingFolder::create(job.install, &problem);
    if (!staging) {
        platform::logFormat("Failed to unzip : %s", problem.c_str());
        return failed(app, kUnpackFailed, "");
    }
    ProductInstallOutcome outcome = unpack_and_swap(job.archive->fd(), std::move(*staging),
                                                    job.install, progressReporter(app, job));
    if (outcome.oldCopy)
        platform::logLine("Delete existing app in Applications");
    switch (outcome.failure) {
        case InstallFailure::None:
            if (!outcome.problem.empty())
                platform::logFormat("Failed to remove the staging folder %s",
                                    outcome.problem.c_str());
            return 0;
        case InstallFailure::Swap:
            platform::logLine("Failed to Delete existing app in Applications");
            return failed(app, kOldCopyNotRemoved, "", std::to_string(outcome.swapError));
        case InstallFailure::Unpack:
            break;
    }
    platform::logFormat("Failed to unzip : %s", outcome.problem.c_str());
    return failed(app, kUnpackFailed, "");
}

InstallHelperRequest helperRequest(const InstallJob &job) {
    InstallHelperRequest request;
    request.archive = job.archivePath;
    request.applications = job.install.applications;
    request.product = job.install.product;
    request.md5 = job.archive->digests().md5;
    request.sha256 = job.archive->digests().sha256;
    request.size = job.archive->digests().size;
    request.maxUnpackedBytes = job.install.maxUnpackedBytes;
    request.minFreeBytes = job.install.minFreeBytes;
    if (!job.archive->statementFile().empty()) {
        request.publicKey = job.publicKey;
        request.statement = encodeBase64(job.archive->statementFile());
    }
    request.desktopEntries = job.systemDesktopEntries;
    return request;
}

// The helper's line after a successful installation: what went wrong with the quarantine
// attribute, then with the desktop entry, each logged as its own line.
void logHelperNotes(const std::string &output) {
    const std::string marker = "desktop entry: ";
    const size_t entry = output.find(marker);
    std::string quarantine = output.substr(0, entry);
    if (quarantine.ends_with("; "))
        quarantine.resize(quarantine.size() - 2);
    if (!quarantine.empty())
        platform::logFormat("Failed to remove quarantine via admin: %s", quarantine.c_str());
    if (entry != std::string::npos)
        platform::logFormat("Failed to write the desktop entry: %s",
                            output.substr(entry + marker.size()).c_str());
}

// One privileged process does every step that needs root; the user is asked once.
int32_t installAsAdministrator(AppDelegate &app, const InstallJob &job) {
    const bool oldCopy = somethingAt(job.appPath());
    if (oldCopy)
        platform::logLine("Delete existing app in Applications");
    // The helper opens the archive by a path without links: resolve the support folder's own.
    std::error_code error;
    InstallHelperRequest request = helperRequest(job);
    request.archive = std::filesystem::canonical(job.archivePath, error).string();
    platform::AdminCommandResult result =
        adminCommandOf(app.services()).run(job.helper, install_helper_arguments(request));
    if (result.ran && result.exitStatus == kHelperInstalled) {
        platform::logLine("shell installdmg successfully");
        if (oldCopy)
            platform::logLine("App removed successfully");
        logHelperNotes(result.output);
        return 0;
    }
    if (result.ran && result.exitStatus == kHelperSwapFailed) {
        platform::logFormat("Error removing app: %s", result.output.c_str());
        return failed(app, kAdminRemovalFailed, result.output);
    }
    if (!result.output.empty())
        platform::logFormat("shell Failed to installdmg: %s", result.output.c_str());
    return failed(app, kAdminUnpackFailed, result.output);
}

// Starts the installed copy and waits up to 3 seconds to see it running.
void launchAndWait(AppDelegate &app, const std::string &appPath) {
    bool launched = app.services().workspace->launchBundle(appPath);
    if (launched) {
        std::optional<platform::Bundle> bundle = platform::Bundle::open(appPath);
        platform::logFormat("App launched successfully: %s",
                            bundle ? bundle->identifier().c_str() : "");
    } else {
        platform::logFormat("Failed to launch app, error: %s", "the executable cannot be started");
    }
    platform::logFormat("Open installed APP : %d", launched ? 1 : 0);
    bool running = false;
    for (int check = 0; launched && check < kRunningChecks && !running; ++check) {
        std::this_thread::sleep_for(kRunningCheckInterval);
        running = productIsRunning(app);
    }
    if (running) {
        platform::logLine("Installed APP is now running");
    } else if (launched) {
        platform::logLine("Timeout waiting for installed APP to launch");
    }
    app.CusCoreEventEx3(events::kOpenCurInstallApp, launched ? "successed" : "failed");
    app.CusCoreEventEx3(events::kLaunchedInstallApp, running ? "successed" : "failed");
}

// The menu entry of the copy just installed by this process (the helper writes its own).
void writeUserDesktopEntry(const InstallJob &job) {
    std::string problem;
    std::optional<DesktopEntry> entry = desktop_entry_for(job.appPath(), &problem);
    if (entry && !job.userDesktopEntries.empty() &&
        write_desktop_entry(job.userDesktopEntries, *entry, &problem)) {
        platform::logFormat("Desktop entry written: %s/%s", job.userDesktopEntries.c_str(),
                            entry->fileName.c_str());
        return;
    }
    platform::logFormat("Failed to write the desktop entry: %s",
                        problem.empty() ? "no data folder" : problem.c_str());
}

// The worker: everything of an installation that blocks.
InstallOutcome runInstallation(AppDelegate &app, const InstallJob &job) {
    InstallOutcome outcome;
    outcome.code = job.writable ? installDirectly(app, job) : installAsAdministrator(app, job);
    outcome.stopped = job.stop->load();
    if (outcome.code != 0)
        return outcome;
    app.CusCoreEventEx2(events::kInstallSucceeded);
    platform::logLine("ready open installed APP");
    if (!somethingAt(job.appPath()) || outcome.stopped)
        return outcome;
    std::string problem;
    if (!remove_quarantine(job.appPath(), &problem)) {
        platform::logFormat("Exception removing quarantine: %s", problem.c_str());
    }
    if (job.writable)
        writeUserDesktopEntry(job);
    launchAndWait(app, job.appPath());
    return outcome;
}

bool shellIsThere(AppDelegate &app) {
    platform::logLine("begin Install app by sh");
    std::error_code error;
    if (::access(kShell, X_OK) == 0 && std::filesystem::is_regular_file(kShell, error)) {
        return true;
    }
    platform::logLine("Failed to isExecutableFileAtPath : bin sh");
    app.m_nFinishedResult = failed(app, kShellMissing, "");
    app.updateUI();
    return false;
}

void showProductRunning(AppDelegate &app) {
    app.CusCoreEventEx(events::kPreStartInstall, resultLabel(kProductRunning).c_str());
    platform::logLine("App is starting before installation");
    platform::ui::AlertCenter::shared().beginSheet(app.window, productRunningAlert(app.dictRead),
                                                   [&app](int) { app.installDmg(); });
}

void deleteArchive(const std::string &archive) {
    std::error_code error;
    if (somethingAt(archive) && !std::filesystem::remove(archive, error)) {
        platform::logLine("Failed to Remove installation zip");
    }
}

}  // namespace

void AppDelegate::installDmg() {
    if (m_bInstalling) {
        platform::logLine("An installation is under way; the start is ignored");
        return;
    }
    CusCoreEventEx(events::kPreStartInstall, "");
    if (productIsRunning(*this)) {
        showProductRunning(*this);
        return;
    }
    CusCoreEventEx(events::kStartInstall, "");
    if (!m_verifiedArchive) {
        // Only a verified archive is ever installed; without one the next run downloads again.
        platform::logFormat("Failed to unzip : %s",
                            "the archive is not the one whose digest was checked");
        m_bFinishedDownlod = false;
        m_nFinishedResult = failed(*this, kUnpackFailed, "");
        updateUI();
        return;
    }
    if (!shellIsThere(*this)) {
        return;
    }
    m_bInstalling = true;
    m_installStop = std::make_shared<std::atomic<bool>>(false);
    viewChangeForInstalling();
    services().detachThread([this, job = installJob(*this)] {
        InstallOutcome outcome = runInstallation(*this, job);
        platform::ui::runOnMainThread([this, outcome] { finishInstallation(outcome); });
    });
}

void AppDelegate::finishInstallation(const InstallOutcome &outcome) {
    m_bInstalling = false;
    if (outcome.code != 0 && !m_bQuitAfterInstall) {
        m_nFinishedResult = outcome.code;
        textDownload->setText(localizedQString("DOWNLOADING"));
        updateUI();
        return;
    }
    if (outcome.code == 0) {
        deleteArchive(m_desDMGPath);
    }
    delayExitAPP();
}

}  // namespace hoist
