// Installation into the Applications folder: the running check, removal of the old copy,
// unpacking (directly, or through the administrator shell where the folder is not writable),
// quarantine removal, the launch and the wait for the product, the archive's deletion.

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <thread>

#include "installer/pipeline/pipeline_services.h"
#include "installer/pipeline/quarantine.h"
#include "installer/pipeline/side_file.h"
#include "installer/shell/alert_texts.h"
#include "installer/shell/app_delegate.h"
#include "platform/core/admin_shell.h"
#include "platform/core/bundle.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/core/running_applications.h"
#include "platform/core/task.h"
#include "platform/core/workspace.h"
#include "platform/ui/alerts.h"

namespace hoist {

namespace {

constexpr int kRunningChecks = 6;
constexpr std::chrono::milliseconds kRunningCheckInterval{500};
constexpr const char *kShell = "/bin/sh";
constexpr const char *kUnzip = "/usr/bin/unzip";

bool productIsRunning(const AppDelegate &app) {
    std::optional<std::string> identifier = app.dictRead.text("BundleId");
    return identifier &&
           !app.services().runningApplications->withBundleIdentifier(*identifier).empty();
}

bool somethingAt(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void failInstallation(AppDelegate &app, int32_t code) {
    app.m_nFinishedResult = code;
    app.CusCoreEventEx("installfailed", std::to_string(code).c_str());
    app.updateUI();
}

// Step 4: false when the old copy could not be removed (the failure is shown).
bool removeExistingCopy(AppDelegate &app, const std::string &appPath, bool writable) {
    platform::logLine("Delete existing app in Applications");
    if (writable) {
        std::error_code error;
        std::filesystem::remove_all(appPath, error);
        if (!error) {
            return true;
        }
        platform::logLine("Failed to Delete existing app in Applications");
        app.m_nFinishedResult = -3003;
        app.CusCoreEventEx("installfailed", "-3003");
        app.CusCoreEventEx("installfailedinfo", std::to_string(error.value()).c_str());
        app.updateUI();
        return false;
    }
    platform::AdminShellResult removed =
        adminShellOf(app.services()).run("/bin/rm -rf " + platform::shellQuote(appPath));
    if (removed.succeeded) {
        platform::logLine("App removed successfully");
        return true;
    }
    if (!removed.message.empty()) {
        platform::logFormat("Error removing app: %s", removed.message.c_str());
        app.CusCoreEventEx("installfailedinfo", removed.message.c_str());
    }
    failInstallation(app, -3006);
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

// Step 6: any output, or an exit status other than 0, is a failed unpack.
bool unpackDirectly(AppDelegate &app, const std::string &archive, const std::string &folder) {
    platform::TaskResult result =
        platform::taskRunner().run(kUnzip, {"-o", "-q", archive, "-d", folder});
    if (!result.started) {
        platform::logFormat("Exception running task: %s", result.error.c_str());
        return true;  // as after a clean unpack: the copy is looked for next
    }
    if (result.output.empty() && result.succeeded()) {
        return true;
    }
    platform::logFormat("Failed to unzip : %s", unpackFailure(result).c_str());
    failInstallation(app, -3002);
    return false;
}

// Step 7: unpacking and quarantine removal with administrator rights.
bool unpackAsAdministrator(AppDelegate &app, const std::string &archive, const std::string &folder,
                           const std::string &appPath) {
    platform::AdminShell &shell = adminShellOf(app.services());
    platform::AdminShellResult unpacked =
        shell.run(std::string(kUnzip) + " -o -q " + platform::shellQuote(archive) + " -d " +
                  platform::shellQuote(folder));
    if (!unpacked.succeeded) {
        if (!unpacked.message.empty()) {
            platform::logFormat("shell Failed to installdmg: %s", unpacked.message.c_str());
            app.CusCoreEventEx("installfailedinfo", unpacked.message.c_str());
        }
        failInstallation(app, -3007);
        return false;
    }
    platform::logLine("shell installdmg successfully");
    platform::AdminShellResult cleared = shell.run(quarantine_removal_shell_text(appPath));
    if (!cleared.succeeded) {
        platform::logFormat("Failed to remove quarantine via admin: %s", cleared.message.c_str());
    }
    return true;
}

bool unpack(AppDelegate &app, const std::string &appPath, bool writable) {
    platform::logLine("begin Install app by sh");
    if (::access(kShell, X_OK) != 0 || !std::filesystem::is_regular_file(kShell)) {
        platform::logLine("Failed to isExecutableFileAtPath : bin sh");
        failInstallation(app, -3004);
        return false;
    }
    const std::string folder = platform::applicationsDirectory();
    return writable ? unpackDirectly(app, app.m_desDMGPath, folder)
                    : unpackAsAdministrator(app, app.m_desDMGPath, folder, appPath);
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
    app.CusCoreEventEx3("opencurinstallapp", launched ? "successed" : "failed");
    app.CusCoreEventEx3("launchedinstallapp", running ? "successed" : "failed");
}

void showProductRunning(AppDelegate &app) {
    app.CusCoreEventEx("preStartInstall", "-2001");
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
    CusCoreEventEx("preStartInstall", "");
    if (productIsRunning(*this)) {
        showProductRunning(*this);
        return;
    }
    CusCoreEventEx("startInstall", "");
    const std::string appPath = installed_app_path(dictRead.text("product").value_or(""));
    const std::string folder = platform::applicationsDirectory();
    if (somethingAt(appPath) &&
        !removeExistingCopy(*this, appPath, folderIsWritable(services(), folder))) {
        return;
    }
    if (!unpack(*this, appPath, folderIsWritable(services(), folder))) {
        return;
    }
    CusCoreEventEx2("installsuccessed");
    platform::logLine("ready open installed APP");
    if (somethingAt(appPath)) {
        std::string problem;
        if (!remove_quarantine(appPath, &problem)) {
            platform::logFormat("Exception removing quarantine: %s", problem.c_str());
        }
        launchAndWait(*this, appPath);
    }
    deleteArchive(m_desDMGPath);
    delayExitAPP();
}

}  // namespace hoist
