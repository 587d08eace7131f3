// Installation into the Applications folder: the running check; the archive checked again
// (its digest, its entries); unpacking into a staging folder and the check of the copy there;
// the exchange with the old copy (directly, or through the administrator shell where the
// folder is not writable); quarantine removal, the launch and the wait for the product, the
// archive's deletion. See installer/pipeline/staging.h for why the old copy is never removed
// before the new one is complete.

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "installer/pipeline/archive_check.h"
#include "installer/pipeline/file_digest.h"
#include "installer/pipeline/pipeline_services.h"
#include "installer/pipeline/quarantine.h"
#include "installer/pipeline/side_file.h"
#include "installer/pipeline/staging.h"
#include "installer/shell/alert_texts.h"
#include "installer/shell/app_delegate.h"
#include "installer/shell/event_names.h"
#include "installer/shell/install_result.h"
#include "platform/core/admin_shell.h"
#include "platform/core/bundle.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/core/running_applications.h"
#include "platform/core/task.h"
#include "platform/core/unzip_tool.h"
#include "platform/core/workspace.h"
#include "platform/ui/alerts.h"

namespace hoist {

namespace {

constexpr int kRunningChecks = 6;
constexpr std::chrono::milliseconds kRunningCheckInterval{500};
constexpr const char *kShell = "/bin/sh";
constexpr size_t kDigestChunk = 8192;

bool productIsRunning(const AppDelegate &app) {
    std::optional<std::string> identifier = app.dictRead.text("BundleId");
    return identifier &&
           !app.services().runningApplications->withBundleIdentifier(*identifier).empty();
}

// The code stored and sent; a detail follows as "installfailedinfo" when there is one.
void failInstallation(AppDelegate &app, InstallResult code, const std::string &detail = "") {
    app.m_nFinishedResult = code;
    app.CusCoreEventEx(events::kInstallFailed, resultLabel(code).c_str());
    if (!detail.empty())
        app.CusCoreEventEx(events::kInstallFailedInfo, detail.c_str());
    app.updateUI();
}

// The places of one installation.
struct InstallPaths {
    std::string product;       // the product's name (init.txt "product")
    std::string applications;  // the Applications folder
    std::string app;           // the installed copy: "<applications>/<product>.app"
    std::string staging;       // this installation's staging folder, inside applications
    std::string stagedApp;     // the new copy while it is checked: "<staging>/<product>.app"
};

InstallPaths installPaths(const AppDelegate &app) {
    const std::string product = app.dictRead.text("product").value_or("");
    InstallPaths paths;
    paths.product = product;
    paths.applications = platform::applicationsDirectory();
    paths.app = installed_app_path(product);
    paths.staging = new_staging_path(paths.applications, product);
    paths.stagedApp = paths.staging + "/" + product + ".app";
    return paths;
}

bool somethingAt(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool shellIsThere(AppDelegate &app) {
    platform::logLine("begin Install app by sh");
    if (::access(kShell, X_OK) == 0 && std::filesystem::is_regular_file(kShell)) {
        return true;
    }
    platform::logLine("Failed to isExecutableFileAtPath : bin sh");
    failInstallation(app, kShellMissing);
    return false;
}

// Why the archive at `path` may not be unpacked: it is not the file whose digest the run
// checked (then the next run downloads it again), or an entry would land outside the bundle.
std::optional<std::string> archiveProblem(AppDelegate &app, const std::string &path,
                                          const InstallPaths &paths) {
    std::optional<std::string> digest = file_md5_hex(path, kDigestChunk);
    if (!digest || app.m_desDMGDigest.empty() || !digest_matches(app.m_desDMGDigest, *digest)) {
        app.m_bFinishedDownlod = false;
        app.m_bReInstallDownlod = true;
        return "the archive is not the one whose digest was checked";
    }
    return unsafe_product_archive(path, paths.product + ".app");
}

void removeStaging(const InstallPaths &paths) {
    std::string problem;
    if (!discard_staging(paths.staging, paths.app, &problem)) {
        platform::logFormat("Failed to remove the staging folder %s", problem.c_str());
    }
}

// A failed unpack in the writable folder: the archive and the old copy stay.
bool failUnpack(AppDelegate &app, const InstallPaths &paths, const std::string &why) {
    platform::logFormat("Failed to unzip : %s", why.c_str());
    removeStaging(paths);
    failInstallation(app, kUnpackFailed);
    return false;
}

// What an unpacking tool that failed wrote, or how it ended when it wrote nothing.
std::string unpackFailure(const platform::TaskResult &result) {
    if (!result.output.empty()) {
        return result.output;
    }
    if (result.signal != 0) {
        return "ended by signal " + std::to_string(result.signal);
    }
    return "exit status " + std::to_string(result.exitStatus);
}

// Unpacks the checked archive into a fresh staging folder and checks the copy there. Any
// output, or an exit status other than 0, is a failed unpack; so is a tool that cannot start.
bool unpackIntoStaging(AppDelegate &app, const InstallPaths &paths) {
    if (auto problem = archiveProblem(app, app.m_desDMGPath, paths)) {
        return failUnpack(app, paths, *problem);
    }
    if (::mkdir(paths.staging.c_str(), 0700) != 0) {
        return failUnpack(app, paths,
                          "cannot create " + paths.staging + ": " + std::strerror(errno));
    }
    platform::TaskResult result = platform::taskRunner().run(
        platform::unzipToolPath(), {"-o", "-q", app.m_desDMGPath, "-d", paths.staging});
    if (!result.started) {
        platform::logFormat("Exception running task: %s", result.error.c_str());
        removeStaging(paths);
        failInstallation(app, kUnpackFailed);
        return false;
    }
    if (!result.output.empty() || !result.succeeded()) {
        return failUnpack(app, paths, unpackFailure(result));
    }
    if (auto problem = staged_copy_problem(paths.stagedApp)) {
        return failUnpack(app, paths, *problem);
    }
    return true;
}

// The checked copy takes the old one's place in one exchange; the old one goes with the
// staging folder. false when the old copy could not be replaced (it is still in place).
bool replaceDirectly(AppDelegate &app, const InstallPaths &paths) {
    const bool oldCopy = somethingAt(paths.app);
    if (oldCopy) {
        platform::logLine("Delete existing app in Applications");
    }
    std::error_code error;
    if (!swap_into_place(paths.stagedApp, paths.app, paths.staging, &error)) {
        if (!oldCopy) {
            return failUnpack(app, paths,
                              "cannot move the new copy into place: " + error.message());
        }
        platform::logLine("Failed to Delete existing app in Applications");
        removeStaging(paths);
        failInstallation(app, kOldCopyNotRemoved,
                         std::to_string(error.value()));  // the error code as its detail
        return false;
    }
    removeStaging(paths);
    return true;
}

bool installDirectly(AppDelegate &app, const InstallPaths &paths) {
    std::string problem;
    if (!discard_leftover_staging(paths.applications, paths.product, paths.app, &problem)) {
        platform::logFormat("Failed to remove the staging folder %s", problem.c_str());
    }
    return shellIsThere(app) && unpackIntoStaging(app, paths) && replaceDirectly(app, paths);
}

// ---- The administrator route: the same steps as shell texts ----

// A failed administrator step of the unpacking: kAdminUnpackFailed with the system's message.
bool failAdministratorUnpack(AppDelegate &app, const std::string &message) {
    if (!message.empty()) {
        platform::logFormat("shell Failed to installdmg: %s", message.c_str());
        app.CusCoreEventEx(events::kInstallFailedInfo, message.c_str());
    }
    failInstallation(app, kAdminUnpackFailed);
    return false;
}

// Root copies the archive into its own staging folder, where the user cannot change it; that
// copy is what gets checked and unpacked.
bool stageAsAdministrator(AppDelegate &app, const InstallPaths &paths) {
    platform::AdminShell &shell = adminShellOf(app.services());
    platform::AdminShellResult staged =
        shell.run(staging_shell_text(staging_folders(paths.applications, paths.product), paths.app,
                                     app.m_desDMGPath, paths.staging));
    if (!staged.succeeded) {
        return failAdministratorUnpack(app, staged.message);
    }
    const std::string copy = paths.staging + "/" + kStagedArchiveName;
    if (auto problem = archiveProblem(app, copy, paths)) {
        platform::logFormat("Failed to unzip : %s", problem->c_str());
        shell.run(discard_shell_text(paths.staging, paths.app));
        failInstallation(app, kUnpackFailed);
        return false;
    }
    platform::AdminShellResult unpacked = shell.run(unpack_shell_text(paths.staging));
    if (!unpacked.succeeded) {
        shell.run(
            discard_shell_text(paths.staging, paths.app));  // a refused prompt never ran the text
        return failAdministratorUnpack(app, unpacked.message);
    }
    platform::logLine("shell installdmg successfully");
    if (auto problem = staged_copy_problem(paths.stagedApp)) {
        shell.run(discard_shell_text(paths.staging, paths.app));
        return failAdministratorUnpack(app, *problem);
    }
    return true;
}

bool replaceAsAdministrator(AppDelegate &app, const InstallPaths &paths) {
    platform::AdminShell &shell = adminShellOf(app.services());
    const bool oldCopy = somethingAt(paths.app);
    if (oldCopy) {
        platform::logLine("Delete existing app in Applications");
    }
    platform::AdminShellResult swapped =
        shell.run(swap_shell_text(paths.stagedApp, paths.app, paths.staging));
    if (!swapped.succeeded) {
        shell.run(discard_shell_text(paths.staging, paths.app));
        if (!oldCopy) {
            return failAdministratorUnpack(app, swapped.message);
        }
        if (!swapped.message.empty()) {
            platform::logFormat("Error removing app: %s", swapped.message.c_str());
            app.CusCoreEventEx(events::kInstallFailedInfo, swapped.message.c_str());
        }
        failInstallation(app, kAdminRemovalFailed);
        return false;
    }
    if (oldCopy) {
        platform::logLine("App removed successfully");
    }
    platform::AdminShellResult cleared = shell.run(quarantine_removal_shell_text(paths.app));
    if (!cleared.succeeded) {
        platform::logFormat("Failed to remove quarantine via admin: %s", cleared.message.c_str());
    }
    return true;
}

bool installAsAdministrator(AppDelegate &app, const InstallPaths &paths) {
    return shellIsThere(app) && stageAsAdministrator(app, paths) &&
           replaceAsAdministrator(app, paths);
}

// Steps 11 and 12: starts the installed copy and waits up to 3 seconds to see it running.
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
    CusCoreEventEx(events::kPreStartInstall, "");
    if (productIsRunning(*this)) {
        showProductRunning(*this);
        return;
    }
    CusCoreEventEx(events::kStartInstall, "");
    const InstallPaths paths = installPaths(*this);
    const bool installed = folderIsWritable(services(), paths.applications)
                               ? installDirectly(*this, paths)
                               : installAsAdministrator(*this, paths);
    if (!installed) {
        return;
    }
    CusCoreEventEx2(events::kInstallSucceeded);
    platform::logLine("ready open installed APP");
    std::string problem;
    if (!remove_quarantine(paths.app, &problem)) {
        platform::logFormat("Exception removing quarantine: %s", problem.c_str());
    }
    launchAndWait(*this, paths.app);
    deleteArchive(m_desDMGPath);
    delayExitAPP();
}

}  // namespace hoist
