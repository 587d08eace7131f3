#pragma once
// Fixtures of the install pipeline's tests: a loopback server for the product archives, side
// files and remote configuration (with faults), archives built from the demo product, fakes
// at the pipeline's seams, and a controller in a sandbox of its own (Applications, support
// and preferences folders, the recording libTally stand-in).

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "installer/pipeline/edition_split.h"
#include "installer/shell/app_delegate.h"
#include "platform/core/admin_command.h"
#include "platform/core/plist.h"
#include "tests/support/local_http_server.h"
#include "tests/support/temp_dir.h"

namespace hoist::test {

QApplication &application();

struct ServedFile {
    std::string body;
    int status = 200;
    std::chrono::milliseconds delay{0};
    // A ranged answer closes the connection once the file has been sent up to this offset.
    int64_t dropRangedAt = -1;
};

// Serves named paths on 127.0.0.1; unknown paths answer 404 with an error page.
class ProductServer {
  public:
    ProductServer();
    void put(const std::string &path, ServedFile file);
    void remove(const std::string &path);
    std::string url(const std::string &path) const { return http_.url(path); }
    // "GET /cdn/a.zip bytes=0-99" for every request so far.
    std::vector<std::string> requests() const;

  private:
    void handle(const httplib::Request &req, httplib::Response &res);
    mutable std::mutex lock_;
    std::map<std::string, ServedFile> files_;
    std::vector<std::string> requests_;
    LocalHttpServer http_;
};

struct ProductRelease {
    std::string bundleName = "Hoist Demo";          // the folder inside the archive, without ".app"
    std::string identifier;                         // CFBundleIdentifier
    std::string version = "2.0.1";                  // ProductVersion
    uint64_t paddingBytes = 0;                      // incompressible Contents/Resources/padding.bin
    std::map<std::string, std::string> extraFiles;  // path inside the bundle -> content
};

// The demo product bundle with its Info.plist rewritten to the release, under `folder`.
std::string stageProduct(const ProductRelease &release, const std::string &folder);
// A ZIP archive of the staged product (as the download server offers it).
std::string zipProduct(const ProductRelease &release, const std::string &folder);
// Every file and folder below `folder` with its kind, size and digest, one a line, sorted:
// two listings are equal when the trees are.
std::string treeListing(const std::string &folder);
// "<md5> *<name>\n" for the archive.
std::string sideFileFor(const std::string &archiveBytes, const std::string &name);

// Draws the same value every time (within the range asked for).
class FixedRandom : public RandomSource {
  public:
    explicit FixedRandom(uint32_t draw = 0) : value(draw) {}
    uint32_t uniform(uint32_t upperBound) override {
        return value < upperBound ? value : upperBound - 1;
    }
    uint32_t value;
};

// Records each privileged call and runs the built install helper in place of the one beside
// the executable (the tests run as root), unless told to refuse: then it answers as a dismissed
// password prompt does. `duringPrompt` runs before the helper, as a process of the user could
// while the prompt is open.
class FakeAdminCommand : public platform::AdminCommand {
  public:
    platform::AdminCommandResult run(const std::string &program,
                                     const std::vector<std::string> &arguments) override;
    std::vector<std::string> programs;
    std::vector<std::vector<std::string>> argumentLists;
    bool refuse = false;
    std::string refusal = "Request dismissed";
    std::function<void()> duringPrompt;
};

// A controller with its window in a fresh sandbox, talking to a ProductServer.
class PipelineHarness {
  public:
    PipelineHarness();
    ~PipelineHarness();

    // The sandbox's init.txt values: product "Hoist Demo", BundleId, the intel address pair
    // /cdn/ and /dl/, WebConfig /config/install.json.
    platform::PlistDictionary config() const;
    // A controller with the launch values and `config()` (or the given configuration).
    AppDelegate &createController();
    AppDelegate &controller() { return *app_; }

    // Publishes the product's archive at /cdn/<name> and /dl/<name> with side files.
    std::string publish(const ProductRelease &release, const std::string &name = "HoistDemo.zip");
    // Publishes archive bytes (whatever they hold) with a side file that matches them.
    void publishArchive(const std::string &bytes, const std::string &version = "2.0.1");
    // Unpacks a product into the Applications folder, as an earlier installation left it.
    void installEarlier(const ProductRelease &release);
    // ProductVersion of the installed copy ("" without one).
    std::string installedVersion() const;
    // Staging folders of the product left in the Applications folder.
    std::vector<std::string> stagingLeftovers() const;

    // Route B as the launch starts it, on a thread of its own.
    void startAfterLaunch();
    // Pumps the main thread's events until `done` or the time is up; false on time-out.
    bool waitFor(const std::function<bool()> &done,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits for the exit request, or for a run that ended in a view (false on time-out).
    bool waitForExit();
    bool waitForRunEnd();
    // Answers the reinstall dialog with `answer` whenever it shows.
    void answerReinstallDialog(int answer);
    int reinstallDialogs = 0;

    // The events sent so far as "action label", with the first-time suffix dropped.
    std::vector<std::string> events() const;
    bool sent(const std::string &event) const;
    std::string logText() const;

    // Ends the product processes with the release's identifier that are running now.
    void stopProduct();

    std::string applications() const { return applications_; }
    // Where the user route and the helper write the product's desktop entry.
    std::string userDesktopEntries() const { return root.path() + "/data/applications"; }
    std::string systemDesktopEntries() const { return root.path() + "/system/applications"; }
    std::string appPath() const { return applications_ + "/Hoist Demo.app"; }
    std::string downloadPath(const std::string &name = "HoistDemo.zip") const;

    TempDir root;
    ProductServer server;
    ProductRelease product;
    FakeAdminCommand admin;
    platform::PlistDictionary extraConfig;  // merged into config()
    FixedRandom random;
    bool writable = true;
    std::set<std::string> writableFolders;  // writable even when `writable` is false
    std::vector<int> exits;

  private:
    std::string applications_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::unique_ptr<AppDelegate> app_;
    std::unique_ptr<QObject> dialogWatch_;
    std::string log_;
    int savedStderr_ = -1;
};

}  // namespace hoist::test
