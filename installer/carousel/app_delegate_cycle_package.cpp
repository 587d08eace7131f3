// The controller's side of the carousel package: the request at launch, the one "en" retry,
// storing and unpacking the package, and handing the folder to the view.

#include <unistd.h>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "installer/carousel/cycle_package.h"
#include "installer/carousel/cycle_scroll_view.h"
#include "installer/shell/app_delegate.h"
#include "installer/shell/bundle_info.h"
#include "installer/shell/event_names.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/core/url_loader.h"

namespace hoist {

namespace {

// The steady clock does not follow changes of the system time, so the difference of two readings
// is a true span; a single reading means nothing by itself.
uint64_t hostTimeNanoseconds() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// A missing file counts as success: std::filesystem::remove leaves the error code clear then, so
// only a real failure gives false.
bool removeFileIfPresent(const std::string &path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    return !error;
}

bool removeFolderIfPresent(const std::string &path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

// One package request: a child of the controller that owns the transfer. Its destruction
// (at the latest with the controller) waits for the transfer's worker, and the steps that
// the worker hands to the main thread are bound to it, so none outlives the controller.
class CyclePackageRequest : public QObject {
  public:
    CyclePackageRequest(AppDelegate &controller, std::string prefix, std::string code)
        : QObject(&controller),
          controller_(controller),
          prefix_(std::move(prefix)),
          code_(std::move(code)) {}
    // Ends the transfer while code_ and the QObject part still exist, because onAnswer reads the
    // one and posts to the other from the worker.
    ~CyclePackageRequest() override { task_.reset(); }

    void start(const std::string &url);

  private:
    void onAnswer(const platform::UrlResponse &response);  // on the transfer's worker
    bool storePackage(const std::string &body, const std::string &zipPath,
                      const std::string &dirPath);
    void onMainThread(std::function<void()> step);

    AppDelegate &controller_;
    std::string prefix_;
    std::string code_;
    std::unique_ptr<platform::UrlTask> task_;
};

void CyclePackageRequest::start(const std::string &url) {
    platform::UrlRequest request;
    request.url = url;
    // Zero stands for no limit on the total time; the idle limit and the size cap below bound the
    // transfer instead.
    request.timeout = std::chrono::milliseconds::zero();
    request.idleTimeout = std::chrono::seconds(kCyclePackageIdleSeconds);
    request.maxBodyBytes = kMaxCyclePackageBytes;
    task_ = platform::loadUrlAsync(request, [this](platform::UrlResponse r) { onAnswer(r); });
}

// Queues the step in this object's thread and then frees the request, so each path through
// onAnswer has to end in one call, with nullptr when nothing is left to do. A path without it
// would keep the finished request until the controller goes. Qt drops a queued step if the object
// is destroyed first.
void CyclePackageRequest::onMainThread(std::function<void()> step) {
    QMetaObject::invokeMethod(
        this,
        [this, step = std::move(step)] {
            if (step)
                step();
            // Deferred, since the object is still handling the queued call here.
            deleteLater();
        },
        Qt::QueuedConnection);
}

void CyclePackageRequest::onAnswer(const platform::UrlResponse &response) {
    if (!response.ok()) {
        platform::logLine("网络不给力");
        platform::logFormat("carousel package request: %s", response.error.c_str());
        onMainThread(nullptr);
        return;
    }
    platform::logFormat("--%ld---%s--", response.statusCode, response.headersDescription().c_str());
    if (response.statusCode == 200) {
        std::string folder = support_folder();
        std::string zipPath = folder + "/cyclescroll.zip";
        std::string dirPath = folder + "/cyclescroll";
        // The file work is done on the worker, which keeps writing up to 32 MiB off the main
        // thread.
        bool stored = storePackage(response.body, zipPath, dirPath);
        // The paths are captured by value because the locals end before the step runs. The
        // controller's fields are set on the main thread, where unZipCycleScroll reads them, and
        // they are set even if storing failed.
        onMainThread([this, zipPath, dirPath, stored] {
            controller_.m_CycleScrollZipPath = zipPath;
            controller_.m_CycleScrollDirPath = dirPath;
            if (stored)
                controller_.unZipCycleScroll();
        });
    } else if (response.statusCode == 404 && code_ != "en") {
        // A 404 for "fr" starts a second request for "en"; a 404 for that one fails the code_ test
        // and takes the last branch, so the retry cannot loop.
        onMainThread([this] { controller_.onDownloadCycleImg(prefix_, "en"); });
    } else {
        onMainThread(nullptr);
    }
}

bool CyclePackageRequest::storePackage(const std::string &body, const std::string &zipPath,
                                       const std::string &dirPath) {
    // A failed removal is only logged: the write below decides whether the package counts as
    // stored.
    if (platform::pathExists(zipPath) && !removeFileIfPresent(zipPath)) {
        platform::logLine("Failed to Remove previous cyclescroll zip");
    }
    std::string error;
    if (!platform::writeFileAtomically(zipPath, body, &error)) {
        platform::logLine("Failed to writeToFile cyclescroll zip");
        platform::logFormat("carousel package not written: %s", error.c_str());
        return false;
    }
    if (platform::pathExists(dirPath) && !removeFolderIfPresent(dirPath)) {
        platform::logLine("Failed to Remove previous cyclescroll dir");
        return false;
    }
    return true;
}

// false when the package must stay as it is and nothing is to be loaded.
bool unpackPackage(const std::string &zipPath, const std::string &dirPath) {
    CycleUnpackResult result = unpackCyclePackage(zipPath, dirPath);
    if (!result.usable) {
        platform::logFormat("Failed to unZipCycleScroll unzip : %s", result.problem.c_str());
    }
    return result.usable;
}

}  // namespace

void AppDelegate::beginDownloadCycleImg() {
    platform::logLine("begin CycleImg");
    if (auto prefix = dictRead.text("downloadCycleImg")) {
        onDownloadCycleImg(*prefix, cycleLanguageCode(platform::Bundle::main()));
        return;
    }
    // Without a package address only a skin unpacked earlier is shown; nothing is created.
    m_CycleScrollDirPath = platform::applicationSupportDirectory() + "/" +
                           bundle_name().value_or("") + "/cyclescroll_skin";
    // With an empty bundle name the path holds "//cyclescroll_skin", which POSIX reads as one
    // separator, so the skin is then looked for directly in the support directory.
    if (platform::pathExists(m_CycleScrollDirPath) && imgCycleScrollView != nullptr) {
        imgCycleScrollView->loadCycleData(QString::fromStdString(m_CycleScrollDirPath));
    }
}

void AppDelegate::onDownloadCycleImg(const std::string &prefix, const std::string &useLang) {
    // Taken anew for the "en" retry, so the reported time covers the last request only.
    m_timeDownloadCycle = hostTimeNanoseconds();
    // No pointer needs keeping: the controller owns the request as its parent, and the request
    // deletes itself after its answer.
    auto *request = new CyclePackageRequest(*this, prefix, useLang);
    request->start(cyclePackageUrl(prefix, useLang));
}

void AppDelegate::unZipCycleScroll() {
    // Whole seconds, rounded down: 2.9 s is sent as "_2". The span ends before unpacking, and the
    // event goes out even if unpacking then fails.
    uint64_t elapsed = (hostTimeNanoseconds() - m_timeDownloadCycle) / 1000000000u;
    CusCoreEventEx3(events::kDownloadCycle, "_" + std::to_string(elapsed));
    if (!unpackPackage(m_CycleScrollZipPath, m_CycleScrollDirPath))
        return;
    // The archive goes only once its content is in place; failing to delete it does not keep the
    // folder from being loaded.
    if (platform::pathExists(m_CycleScrollZipPath) && !removeFileIfPresent(m_CycleScrollZipPath)) {
        platform::logLine("Failed to Remove unZipCycleScroll zip");
    }
    if (platform::isDirectory(m_CycleScrollDirPath) && imgCycleScrollView != nullptr) {
        imgCycleScrollView->loadCycleData(QString::fromStdString(m_CycleScrollDirPath));
    }
}

}  // namespace hoist
