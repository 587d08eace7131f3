#pragma once
// One end-to-end sandbox: a copy of hoist.app with its own bundle identifier and init.txt,
// its own Applications, Application Support and user-defaults folders, an nginx serving the
// product archives, side files and remote configuration, a telemetry collector, and the
// driver folder through which the test watches and steers the window. Everything lives in one
// temporary folder; the destructor stops what the sandbox started (by PID) and keeps the log
// and screenshots under the build's artefacts.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/plist.h"
#include "tests/e2e/support/child_process.h"
#include "tests/e2e/support/collector_process.h"
#include "tests/e2e/support/driver_client.h"
#include "tests/e2e/support/nginx_server.h"

namespace hoist::e2e {

struct ProductRelease {
    std::string version = "2.0.1";
    std::string edition = "official";  // the edition marker inside the bundle
    uint64_t paddingBytes = 0;         // incompressible filler, for long downloads
    int smallFiles = 0;                // Contents/Resources/many/NNNN, each naming the version
};

struct LaunchOptions {
    std::map<std::string, std::string> env;  // on top of the sandbox's environment
    bool asUnprivilegedUser = false;         // run as "nobody" (the sandbox is handed to it)
    int productLingerSeconds = 5;
    // Another copy of hoist.app to run (see copyBundleAs), watched through its own driver
    // folder and writing its own early output; empty: the sandbox's bundle.
    std::string copyName;
};

class HoistSandbox {
  public:
    explicit HoistSandbox(const std::string &name);
    // A sandbox whose documents lie under `prefix` on a server shared with other sandboxes
    // (not owned, already started); setUp() then starts no server of its own.
    HoistSandbox(const std::string &name, NginxServer &shared, const std::string &prefix);
    ~HoistSandbox();
    HoistSandbox(const HoistSandbox &) = delete;
    HoistSandbox &operator=(const HoistSandbox &) = delete;

    // Copies hoist.app, gives it its own identifier, starts nginx and the collector.
    bool setUp(std::string *error, const NginxOptions &server = {});

    const std::string &root() const { return root_; }
    std::string applicationsDir() const { return root_ + "/Applications"; }
    std::string installedProduct() const { return applicationsDir() + "/Hoist Demo.app"; }
    std::string supportDir() const { return root_ + "/data/hoist"; }
    std::string logPath() const { return supportDir() + "/onlineInstall.log"; }
    std::string downloadPath(const std::string &name = "HoistDemo.zip") const {
        return supportDir() + "/" + name;
    }
    std::string documentRoot() const {
        return shared_ ? shared_->documentRoot() + "/" + prefix_ : root_ + "/www";
    }
    std::string bundleDir() const { return root_ + "/hoist.app"; }
    // A second copy of the sandbox's hoist.app at <root>/<name>/hoist.app: the same identifier
    // and configuration from another path.
    std::string copyDir(const std::string &name) const { return root_ + "/" + name + "/hoist.app"; }
    bool copyBundleAs(const std::string &name, std::string *error);
    const std::string &productIdentifier() const { return productIdentifier_; }
    const std::string &installerIdentifier() const { return installerIdentifier_; }

    NginxServer &server() { return shared_ ? *shared_ : *server_; }
    CollectorProcess &collector() { return *collector_; }
    DriverClient driver(const std::string &copyName = "") const {
        return DriverClient(driverFolder(copyName));
    }

    // A folder holding "Hoist Demo.app", made from the demo bundle with this sandbox's product
    // identifier and the release's version and edition (a product team's build folder).
    std::optional<std::string> stageProduct(const ProductRelease &product, std::string *error);
    // A product archive built from the demo bundle with this sandbox's product identifier.
    bool buildArchive(const ProductRelease &product, const std::string &zipPath,
                      std::string *error);
    // docroot/DIR/HoistDemo.zip (or HoistDemo-r.zip for the release edition) and its side
    // file "<md5> *HoistDemo-<version>[-r].zip", the same bytes in every folder of `dirs`.
    bool publishProduct(const std::vector<std::string> &dirs, const ProductRelease &product,
                        std::string *error);
    bool writeDocument(const std::string &relativePath, const std::string &bytes);
    // The remote configuration at docroot/config/install.json.
    bool writeWebConfig(const std::string &json) {
        return writeDocument("config/install.json", json);
    }
    // Unpacks a product straight into the Applications folder (an earlier installation).
    bool installProduct(const ProductRelease &product, std::string *error);

    // init.txt pointing at this sandbox's server: CDN /cdn/, plain /dl/, WebConfig.
    platform::PlistDictionary defaultConfig() const;
    bool writeConfig(const platform::PlistDictionary &config, std::string *error);

    std::unique_ptr<ChildProcess> launch(std::string *error, const LaunchOptions &options = {});

    std::string logText() const;
    // What hoist wrote before its output went to the log file (the launch's first steps).
    std::string earlyOutput(const std::string &copyName = "") const;
    // The "started ..." lines the demo product wrote.
    std::vector<std::string> productStarts() const;

  private:
    bool copyBundle(std::string *error);
    std::string url(const std::string &path) const;  // of a document of this sandbox
    void handToUnprivilegedUser();
    std::string sandboxedDriver() const;
    std::string driverFolder(const std::string &copyName) const;
    std::string outputPath(const std::string &copyName) const;
    void stopStartedProducts();
    void keepArtefacts() const;

    std::string name_;
    std::string root_;
    std::string installerIdentifier_;
    std::string productIdentifier_;
    std::unique_ptr<NginxServer> server_;
    NginxServer *shared_ = nullptr;
    std::string prefix_;  // path of the documents on a shared server, without slashes
    std::unique_ptr<CollectorProcess> collector_;
};

// The whole file as text ("" when unreadable).
std::string readText(const std::string &path);
// MD5 of a file as 32 lower-case hexadecimal digits ("" when unreadable).
std::string md5Hex(const std::string &path);
// Whether two folders hold the same files with the same bytes and executable bits.
bool sameTree(const std::string &a, const std::string &b, std::string *difference);

}  // namespace hoist::e2e
