// Start route A (the Install button) and the install run: side file, version check,
// reinstall dialog, the CDN and plain download attempts, digest verification.

#include <fcntl.h>

#include <chrono>
#include <filesystem>

#include "installer/dlengine/dlengine.h"
#include "installer/pipeline/archive_signature_step.h"
#include "installer/pipeline/file_digest.h"
#include "installer/pipeline/growing_digest.h"
#include "installer/pipeline/install_start.h"
#include "installer/pipeline/reinstall_window_controller.h"
#include "installer/pipeline/release_statement.h"
#include "installer/pipeline/side_file.h"
#include "installer/pipeline/verified_archive.h"
#include "installer/shell/app_delegate.h"
#include "installer/shell/bundle_info.h"
#include "installer/shell/event_names.h"
#include "installer/shell/install_result.h"
#include "platform/core/log.h"
#include "platform/core/url_loader.h"
#include "platform/core/workspace.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/timer.h"

namespace hoist {

namespace {

constexpr std::chrono::seconds kSideFileTimeout{10};

bool archiveIsReady(const AppDelegate &app) {
    std::error_code error;
    return app.m_bFinishedDownlod && app.m_verifiedArchive && !app.m_desDMGPath.empty() &&
           std::filesystem::exists(app.m_desDMGPath, error);
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    // The search resumes after the inserted text, since the replacement may contain the searched
    // text: in "a.zip" the match at 1 becomes "-r.zip" and the search goes on at 7, the end, where
    // restarting at 1 would never finish. `from` must not be empty, as it would be found at every
    // position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// The side file beside the archive; none when the request fails or times out.
std::optional<std::string> fetchSideFile(const std::string &address) {
    platform::UrlRequest request;
    request.url = address + ".md5";
    request.timeout = kSideFileTimeout;
    request.headers = {{"Cache-Control", "no-cache"}};
    platform::UrlResponse response = platform::loadUrl(request);
    std::optional<std::string> body;
    if (!response.ok()) {
        platform::logFormat("MD5 request error: %s", response.error.c_str());
    } else if (!response.body.empty()) {
        body = side_file_text(response.body);
    }
    platform::logFormat("get contentMd5 %s", body ? body->c_str() : "(null)");
    return body;
}

// RunEnded means finishRun has been called and the RunState moved from, so the caller must return
// without using it again.
enum class VersionOutcome { Download, RunEnded };

// The reinstall dialog's answer when the server offers the installed version again.
VersionOutcome askReinstall(AppDelegate &app, RunState &run, const std::string &appPath) {
    int32_t answer = ReInstallWindowController::kClose;
    platform::ui::runOnMainThreadAndWait([&] { answer = app.showReInstallWindow(); });
    if (answer == ReInstallWindowController::kReinstall) {
        platform::logLine("reinstall app");
        return VersionOutcome::Download;
    }
    if (answer == ReInstallWindowController::kStartInstalled) {
        platform::logLine("open app");
        bool opened = false;
        platform::ui::runOnMainThreadAndWait(
            [&] { opened = app.services().workspace->openBundle(appPath); });
        app.CusCoreEventEx(events::kStartDownload, "");
        app.CusCoreEventEx(events::kOpenPreinstallApp, opened ? "1" : "0");
    } else {
        platform::logLine("cancel");
    }
    finishRun(app, std::move(run), [&app] { app.updateInitUI(); });
    return VersionOutcome::RunEnded;
}

VersionOutcome checkVersion(AppDelegate &app, RunState &run, const SideFile &side) {
    const std::string product = app.dictRead.text("product").value_or("");
    const std::string applications = applications_folder(app.dictRead.text(kApplicationsFolderKey));
    InstalledVersion installed = installed_version(applications, product);
    if (installed.state == InstalledVersion::State::NoCopy) {
        platform::logLine("Applications has no installed version");
        return VersionOutcome::Download;
    }
    platform::logLine("Applications has installed version");
    std::optional<std::string> remote = version_in_text(side.namePiece);
    if (!remote) {
        platform::logLine("no get version in md5value");
        return VersionOutcome::Download;
    }
    platform::logLine("get version in md5value");
    if (installed.state != InstalledVersion::State::Version || installed.version != *remote) {
        platform::logLine("get version in md5value != version in installed");
        return VersionOutcome::Download;
    }
    platform::logLine("get version in md5value == version in installed");
    return askReinstall(app, run, installed_app_path(applications, product));
}

// The text after the last "/" of the address: the archive's file name in the support folder.
std::string archiveFileName(const std::string &address) {
    // Without a "/" find_last_of gives npos, and adding 1 wraps to 0, so the whole address is the
    // name; "dir/a.zip" gives "a.zip" and "dir/" gives an empty name.
    return address.substr(address.find_last_of('/') + 1);
}

// An address without a file name (none configured, or one ending in "/") would make the
// download path the support folder itself.
bool namesAnArchive(const std::string &address) {
    const std::string name = archiveFileName(address);
    return !name.empty() && name != "." && name != "..";
}

// The download path in the support folder; a leftover archive goes first when asked to.
std::string prepareDownloadPath(RunState &run, const std::string &address) {
    run.archiveFolder = support_folder();
    const std::string path = run.archiveFolder + "/" + archiveFileName(address);
    std::error_code error;
    if (std::filesystem::exists(path, error) && run.reinstallDownload &&
        dl_partial_resumable(path.c_str())) {
        // A download a killed or closed installer left half done: the engine resumes it when
        // the server still serves the same file, and starts it again otherwise.
        platform::logLine("Keep the partial installation zip to resume it");
    } else if (std::filesystem::exists(path, error) && run.reinstallDownload) {
        platform::logLine("Remove previous installation zip");
        if (!std::filesystem::remove(path, error)) {
            platform::logLine("Failed to Remove previous installation zip");
        }
    }
    platform::logFormat("Installation zip download path %s", path.c_str());
    return path;
}

// One download attempt; the whole seconds it took in *seconds.
int32_t download(AppDelegate &app, RunState &run, const std::string &address,
                 const std::string &path, uint64_t *seconds) {
    auto t0 = std::chrono::steady_clock::now();
    // prepareDownloadPath has already acted on this flag. verify raises it again on a new
    // mismatch, so after a failed download the next attempt does not remove what lies at the path.
    run.reinstallDownload = false;
    int32_t result = dl_download(address.c_str(), path.c_str(), downloadParts(app.dictRead));
    run.finishedResult = result;
    // The poll must stop before the session it reads is released.
    platform::ui::runOnMainThreadAndWait([&app] { app.clearShowTimer(); });
    dl_release();
    auto elapsed = std::chrono::steady_clock::now() - t0;
    *seconds =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    platform::logFormat("download Failed:%d, url:%s", result != 0 ? 1 : 0, address.c_str());
    return result;
}

// The downloaded archive, open and hashed in one pass (MD5 and SHA-256); nullopt when it
// cannot be read.
std::shared_ptr<VerifiedArchive> openAndHash(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::optional<FileDigests> digests = descriptor_digests(fd);
    if (!digests) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<VerifiedArchive>(fd, std::move(*digests));
}

// The downloaded archive when it carries the expected digest; sets reinstallDownload. The
// digests followed the download; should they disagree with the side file, the file is read
// once more from its start before it counts as different.
std::shared_ptr<VerifiedArchive> verify(RunState &run, const std::optional<SideFile> &side,
                                        GrowingDigest &growing, const std::string &path) {
    if (!side) {
        return nullptr;  // never install without a digest; keep the file to check it next time
    }
    std::shared_ptr<VerifiedArchive> archive = growing.finish();
    if (archive) {
        platform::logFormat("digest: %llu of %llu bytes hashed while downloading",
                            static_cast<unsigned long long>(growing.hashedWhileFollowing()),
                            static_cast<unsigned long long>(archive->digests().size));
    }
    if (!archive || !digest_matches(side->expectedDigest, archive->digests().md5)) {
        archive = openAndHash(path);
    }
    bool matches = archive && digest_matches(side->expectedDigest, archive->digests().md5);
    run.reinstallDownload = !matches;
    platform::logFormat("compare md5 Failed:%d", matches ? 0 : 1);
    return matches ? archive : nullptr;
}

// What a signed statement must say of the archive this attempt downloaded.
ExpectedRelease expectedRelease(const AppDelegate &app, const std::string &address,
                                const SideFile &side) {
    ExpectedRelease expected;
    expected.name = archiveFileName(address);
    expected.edition = app.m_bDownloadRelease && !app.m_bDownloadOld ? "release" : "official";
    expected.version = version_in_text(side.namePiece);
    expected.minimumVersion = app.dictRead.text("minimumVersion");
    return expected;
}

// The first attempt's events, once per run before its download.
void sendDownloadStartEvents(AppDelegate &app) {
    app.CusCoreEventEx2(events::kStartDownload);
    app.CusCoreEventEx(events::kDownloadPlatform, app.m_Platform.c_str());
}

// An attempt without an archive address fails at once, as the engine fails an empty address,
// without fetching a side file or touching the support folder.
void failWithoutAddress(AppDelegate &app, RunState &run, const std::string &key,
                        const std::string &address) {
    platform::logFormat("No archive file name under %s: \"%s\"", key.c_str(), address.c_str());
    run.archiveFolder = support_folder();
    run.finishedResult = DL_E_URL_INVALID;
    // download() also stops the poll at its end; doing the same here keeps the rule that the next
    // attempt starts it afresh.
    platform::ui::runOnMainThreadAndWait([&app] { app.clearShowTimer(); });
    platform::logFormat("download Failed:%d, url:%s", 1, address.c_str());
}

// `finishedResult` is that of the last attempt: when the first fails in transfer and the second
// has no address, the event carries DL_E_URL_INVALID.
void reportDownloadFailure(AppDelegate &app, RunState run) {
    app.CusCoreEventEx(events::kDownloadFailed, resultLabel(run.finishedResult).c_str());
    app.CusCoreEventEx(events::kDownloadResult, "failed");
    run.finishedDownload = false;
    finishRun(app, std::move(run), [&app] { app.updateUI(); });
}

// A digest that does not match, or (`what` "signature") a signature that does not.
void reportMismatch(AppDelegate &app, RunState run, const std::string &what = "") {
    run.finishedResult = kDigestMismatch;
    app.CusCoreEventEx(events::kCompareMd5Failed, what.c_str());
    app.CusCoreEventEx(events::kDownloadResult,
                       what.empty() ? "md5failed" : (what + "failed").c_str());
    run.finishedDownload = false;
    finishRun(app, std::move(run), [&app] { app.updateUI(); });
}

// Only this end sets the finished flag and the archive path. Once finishRun has adopted them,
// archiveIsReady lets the next start go straight to installDmg while the file exists.
void reportSuccess(AppDelegate &app, RunState run, const std::string &path, uint64_t seconds) {
    run.finishedDownload = true;
    run.archivePath = path;
    app.CusCoreEventEx3(events::kDownloadSucceeded, "_" + std::to_string(seconds));
    app.CusCoreEventEx(events::kDownloadResult, "successed");
    finishRun(app, std::move(run), [&app] { app.installDmg(); });
}

}  // namespace

// Ignores the start, installs the archive already there, or starts a worker for
// beginDownloadInstall. It must run on the main thread, because finishRun clears m_bRunActive
// there and the view is changed here.
void startInstallRun(AppDelegate &app, StartRoute route) {
    if (app.m_bRunActive) {
        platform::logLine("An install run is under way; the start is ignored");
        return;
    }
    app.CusCoreEventEx(events::kClickInstall, "");
    if (route == StartRoute::InstallButton) {
        app.m_bCanDrectExit = false;
        app.viewChangeForDownloading();
    }
    app.reloadCycleScrollView();
    if (archiveIsReady(app)) {
        app.clearShowTimer();
        app.CusCoreEventEx(events::kPreStartInstall, resultLabel(kArchiveReady).c_str());
        app.installDmg();
        return;
    }
    if (route == StartRoute::AfterLaunch) {
        app.fireShowTimer();
    }
    // Set before the thread starts, so a second start arriving at once is refused.
    app.m_bRunActive = true;
    // The capture copies the run fields on the main thread before the worker exists, and the
    // worker changes only its copy until finishRun hands it back. `app` is held by reference and
    // must outlive the run.
    app.services().detachThread([&app, run = app.runState()] { app.beginDownloadInstall(run); });
}

void finishRun(AppDelegate &app, RunState run, std::function<void()> lastStep) {
    // All three steps run in one main-thread task. The state is adopted before the last step, so
    // that step finds the finished run's values in the delegate, and the run is marked inactive
    // before it too, so a start made from within the step is not ignored.
    platform::ui::runOnMainThread([&app, run = std::move(run), step = std::move(lastStep)] {
        app.adoptRunState(run);
        app.m_bRunActive = false;
        step();
    });
}

RunState AppDelegate::runState() const {
    return {m_nFinishedResult, m_bFinishedDownlod, m_bReInstallDownlod,
            m_desDMGPath,      m_verifiedArchive,  m_desDMGDirPath};
}

void AppDelegate::adoptRunState(const RunState &run) {
    m_nFinishedResult = run.finishedResult;
    m_bFinishedDownlod = run.finishedDownload;
    m_bReInstallDownlod = run.reinstallDownload;
    m_desDMGPath = run.archivePath;
    m_verifiedArchive = run.verifiedArchive;
    m_desDMGDirPath = run.archiveFolder;
}

void AppDelegate::btnInstallClick() {
    startInstallRun(*this, StartRoute::InstallButton);
}

void AppDelegate::beginDownloadInstall(RunState run) {
    platform::logLine("begin install");
    const std::vector<std::string> keys = archiveAddressKeys(m_Platform);
    for (size_t attempt = 0; attempt < keys.size(); ++attempt) {
        std::string address = dictRead.text(keys[attempt]).value_or("");
        if (attempt > 0) {  // the previous attempt's end cleared the poll
            platform::ui::runOnMainThreadAndWait([this] { fireShowTimer(); });
        }
        if (m_bDownloadRelease && !m_bDownloadOld) {
            replaceAll(address, ".zip", "-r.zip");
        }
        if (!namesAnArchive(address)) {
            if (attempt == 0) {
                sendDownloadStartEvents(*this);
            }
            failWithoutAddress(*this, run, keys[attempt], address);
            continue;
        }
        platform::logFormat("begin get md5 url:%s", address.c_str());
        std::optional<SideFile> side = read_side_file(fetchSideFile(address));
        if (side && checkVersion(*this, run, *side) == VersionOutcome::RunEnded) {
            return;
        }
        const std::string path = prepareDownloadPath(run, address);
        if (attempt == 0) {
            sendDownloadStartEvents(*this);
        }
        uint64_t seconds = 0;
        GrowingDigest growing(path);
        if (download(*this, run, address, path, &seconds) != 0) {
            continue;
        }
        std::shared_ptr<VerifiedArchive> archive = verify(run, side, growing, path);
        if (!archive) {
            reportMismatch(*this, std::move(run));
        } else if (!archiveSignatureAccepted(dictRead, run, address,
                                             expectedRelease(*this, address, *side), *archive)) {
            reportMismatch(*this, std::move(run), "signature");
        } else {
            run.verifiedArchive = std::move(archive);
            reportSuccess(*this, std::move(run), path, seconds);
        }
        return;
    }
    reportDownloadFailure(*this, std::move(run));
}

}  // namespace hoist
