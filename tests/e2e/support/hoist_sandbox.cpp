/*
 * Builds one disposable folder per test in which a copy of hoist.app can download, install and
 * launch a demo product, with an HTTP server and telemetry collector alongside. setUp must succeed
 * before launch: it copies the bundle, starts the servers and writes the configuration that points
 * hoist at them. Archives pass from a staged bundle through zip into the document root, or are
 * unpacked straight into the Applications folder. Everything lives under root_, which the
 * environment given to hoist refers to, and the destructor ends the processes before it saves
 * artefacts and deletes the folder.
 */
#include "tests/e2e/support/hoist_sandbox.h"

#include "tests/support/temp_dir.h"

#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/e2e/support/e2e_paths.h"

namespace fs = std::filesystem;

namespace hoist::e2e {

namespace {

// Must stay equal to the IDs spelled out in launch's setpriv arguments; otherwise the files are
// handed to one user and hoist runs as another.
constexpr uid_t kNobody = 65534;
// In seconds, the limit for one zip or unzip run.
constexpr int kLongWait = 60;

// Turns every character other than a letter or digit into a dash, so "Suite.Case/0" becomes
// "Suite-Case-0" and fits both a folder name and a bundle identifier. The cast matters because
// isalnum is undefined for negative char values.
std::string identifierPart(const std::string &name) {
    std::string out;
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return out;
}

// The temporary folder (the test program's, in the build folder). Run as root, some tests hand
// hoist to user nobody, who must reach the sandbox; a build under /root is out of its reach,
// so then the sandboxes go to /tmp (each is removed with the test).
std::string sandboxBase() {
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    return geteuid() == 0 && !hoist::test::othersCanReach(base) ? "/tmp" : base;
}

// mkdtemp replaces the six X's in place, so pattern holds the real path afterwards. It creates the
// folder with mode 0700, which is why the mode is widened next. An empty result means failure, and
// setUp reports it.
std::string makeRoot(const std::string &name) {
    std::string pattern = sandboxBase() + "/hoist-e2e-" + identifierPart(name) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return {};
    chmod(pattern.c_str(), 0755);  // an unprivileged run must reach into it
    return pattern;
}

// Reads the whole dictionary, replaces or adds the given keys and writes it back, so the other
// keys of the file survive. Every value is stored as a string.
bool setPlistStrings(const std::string &path, const std::map<std::string, std::string> &values,
                     std::string *error) {
    auto dictionary = platform::readPlistDictionary(path, error);
    if (!dictionary)
        return false;
    for (const auto &[key, value] : values)
        (*dictionary)[key] = platform::PlistValue(value);
    return platform::writePlistXmlAtomically(path, platform::PlistValue(*dictionary), error);
}

// Replaces the file's content, creating missing parent folders first. A folder that cannot be made
// is not reported by itself; opening the file then fails and the result is false.
bool writeFile(const std::string &path, const std::string &bytes) {
    std::error_code ignored;
    fs::create_directories(fs::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

// Pseudo-random words barely compress, so the archive grows by about the requested size. The size
// is also the seed: equal sizes give identical bytes, run after run. Blocks are 65536 bytes and
// the last one is cut: 100000 bytes are written as 65536 and then 34464.
bool writePadding(const std::string &path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(bytes);
    std::vector<uint64_t> block(8192);
    for (uint64_t written = 0; written < bytes && out;) {
        for (auto &word : block)
            word = random();
        uint64_t chunk = std::min<uint64_t>(bytes - written, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char *>(block.data()),
                  static_cast<std::streamsize>(chunk));
        written += chunk;
    }
    return out.good();
}

// The served name depends on the edition alone, so publishing a new version replaces the old
// archive at the same URL.
std::string archiveName(const ProductRelease &product) {
    return product.edition == "release" ? "HoistDemo-r.zip" : "HoistDemo.zip";
}

// The name written inside the .md5 file, which carries the version although the served archive's
// name does not: version 1.2.0 of the release edition gives "HoistDemo-1.2.0-r.zip".
std::string sideFileName(const ProductRelease &product) {
    return "HoistDemo-" + product.version + (product.edition == "release" ? "-r" : "") + ".zip";
}

}  // namespace

HoistSandbox::HoistSandbox(const std::string &name) : name_(identifierPart(name)) {
    root_ = makeRoot(name);
    // The process ID keeps identifiers apart when several test processes run the same test at
    // once, for example "com.hoist.demo.e2e.Suite-Case.4242".
    const std::string unique = name_ + "." + std::to_string(getpid());
    installerIdentifier_ = "com.hoist.installer.e2e." + unique;
    productIdentifier_ = "com.hoist.demo.e2e." + unique;
    for (const char *dir : {"Applications", "data", "config", "runtime", "home", "www", "server",
                            "collector", "driver", "staging"}) {
        std::error_code ignored;
        fs::create_directories(root_ + "/" + dir, ignored);
    }
    // The XDG base directory specification asks for a runtime folder that only its owner can
    // access.
    chmod((root_ + "/runtime").c_str(), 0700);
    // Created here with default options so that url() has a server object to ask; setUp replaces
    // it with one that has the test's options.
    server_ = std::make_unique<NginxServer>(root_ + "/server", documentRoot());
    collector_ = std::make_unique<CollectorProcess>(root_ + "/collector");
}

// Serves from a server that the caller owns and must keep alive longer than the sandbox. setUp
// then does not start the sandbox's own server, and url() puts the prefix before each path.
HoistSandbox::HoistSandbox(const std::string &name, NginxServer &shared, const std::string &prefix)
    : HoistSandbox(name) {
    shared_ = &shared;
    prefix_ = prefix;
}

HoistSandbox::~HoistSandbox() {
    // The order matters. The products are found through a report inside root_, so they are stopped
    // while it still exists; the collector ends before its record is copied; and the artefacts are
    // saved before the folder goes. HOIST_E2E_KEEP keeps the folder whatever its value, even an
    // empty one.
    stopStartedProducts();
    collector_.reset();
    server_.reset();
    keepArtefacts();
    std::error_code ignored;
    if (!root_.empty() && !std::getenv("HOIST_E2E_KEEP"))
        fs::remove_all(root_, ignored);
}

bool HoistSandbox::setUp(std::string *error, const NginxOptions &serverOptions) {
    if (root_.empty()) {
        *error = "cannot create the sandbox folder";
        return false;
    }
    server_ = std::make_unique<NginxServer>(root_ + "/server", documentRoot(), serverOptions);
    // The && chain fixes the order and stops at the first failure: the configuration is written
    // into the copied bundle and holds the server's URLs, so it comes last.
    return copyBundle(error) && (shared_ || server_->start(error)) && collector_->start(error) &&
           writeConfig(defaultConfig(), error);
}

// Symbolic links are copied as links, not as what they point to. The copy then gets this sandbox's
// own identifier in place of the built one.
bool HoistSandbox::copyBundle(std::string *error) {
    std::error_code failure;
    fs::copy(hoistAppDir(), bundleDir(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, failure);
    if (failure) {
        *error = "cannot copy hoist.app: " + failure.message();
        return false;
    }
    return setPlistStrings(bundleDir() + "/Contents/Info.plist",
                           {{"CFBundleIdentifier", installerIdentifier_}}, error);
}

// Makes a demo bundle of the wanted version and edition from the built template and returns the
// folder that contains it, not the bundle itself, because buildArchive runs zip from there.
std::optional<std::string> HoistSandbox::stageProduct(const ProductRelease &product,
                                                      std::string *error) {
    // Shared by all sandboxes of the process; each call gets a fresh folder, so no files of an
    // earlier staging leak into a later archive.
    static int counter = 0;
    const std::string stage = root_ + "/staging/" + std::to_string(++counter);
    const std::string bundle = stage + "/Hoist Demo.app";
    std::error_code failure;
    fs::create_directories(stage, failure);
    fs::copy(demoBundleTemplate(), bundle, fs::copy_options::recursive, failure);
    if (failure) {
        *error = "cannot copy the demo bundle: " + failure.message();
        return std::nullopt;
    }
    if (!setPlistStrings(bundle + "/Contents/Info.plist",
                         {{"CFBundleIdentifier", productIdentifier_},
                          {"ProductVersion", product.version},
                          {"CFBundleShortVersionString", product.version}},
                         error))
        return std::nullopt;
    writeFile(bundle + "/Contents/Resources/edition.txt", product.edition + "\n");
    if (product.paddingBytes > 0 &&
        !writePadding(bundle + "/Contents/Resources/padding.bin", product.paddingBytes)) {
        *error = "cannot write the padding file";
        return std::nullopt;
    }
    for (int i = 0; i < product.smallFiles; ++i) {
        // Adding 10000 and dropping the first digit pads with zeros: file 7 becomes "10007" and
        // then "0007". The version in each file's text makes its content differ between versions.
        const std::string name = std::to_string(10000 + i).substr(1);
        fs::create_directories(bundle + "/Contents/Resources/many", failure);
        writeFile(bundle + "/Contents/Resources/many/" + name, product.version + " " + name + "\n");
    }
    return stage;
}

bool HoistSandbox::buildArchive(const ProductRelease &product, const std::string &zipPath,
                                std::string *error) {
    std::optional<std::string> stage = stageProduct(product, error);
    if (!stage)
        return false;
    std::error_code failure;
    fs::create_directories(fs::path(zipPath).parent_path(), failure);
    // zip updates an archive that already exists, so entries of an earlier build would remain
    // without this.
    fs::remove(zipPath, failure);
    SpawnOptions zip;
    // The relative bundle name together with the working directory makes the entries start at
    // "Hoist Demo.app/" instead of holding the staging path. The log lies beside the stage folder,
    // outside what is packed.
    zip.argv = {"/usr/bin/zip", "-r", "-q", "-X", zipPath, "Hoist Demo.app"};
    zip.workingDirectory = *stage;
    zip.outputPath = *stage + ".zip.log";
    auto status = runToEnd(zip, std::chrono::seconds(kLongWait), error);
    if (!status || !status->succeeded()) {
        *error = "zip failed: " + readText(zip.outputPath);
        return false;
    }
    return true;
}

// Builds the archive once and copies it to each folder, so every mirror serves the same bytes and
// one checksum line holds for all of them. The line has md5sum's binary form: the digest, a space,
// an asterisk and the file name.
bool HoistSandbox::publishProduct(const std::vector<std::string> &dirs,
                                  const ProductRelease &product, std::string *error) {
    const std::string built = root_ + "/staging/" + archiveName(product);
    if (!buildArchive(product, built, error))
        return false;
    const std::string side = md5Hex(built) + " *" + sideFileName(product) + "\n";
    for (const auto &dir : dirs) {
        const std::string zip = documentRoot() + "/" + dir + "/" + archiveName(product);
        std::error_code failure;
        fs::create_directories(fs::path(zip).parent_path(), failure);
        fs::copy_file(built, zip, fs::copy_options::overwrite_existing, failure);
        if (failure || !writeFile(zip + ".md5", side)) {
            *error = "cannot publish " + zip;
            return false;
        }
    }
    return true;
}

bool HoistSandbox::writeDocument(const std::string &relativePath, const std::string &bytes) {
    return writeFile(documentRoot() + "/" + relativePath, bytes);
}

// Puts a product into the Applications folder without running hoist, as the starting point for a
// test that needs an installed copy. With -o, unzip overwrites existing files instead of stopping
// to ask.
bool HoistSandbox::installProduct(const ProductRelease &product, std::string *error) {
    const std::string zip = root_ + "/staging/installed-" + product.version + ".zip";
    if (!buildArchive(product, zip, error))
        return false;
    SpawnOptions unzip;
    unzip.argv = {"/usr/bin/unzip", "-o", "-q", zip, "-d", applicationsDir()};
    auto status = runToEnd(unzip, std::chrono::seconds(kLongWait), error);
    return status && status->succeeded();
}

platform::PlistDictionary HoistSandbox::defaultConfig() const {
    using platform::PlistValue;
    const std::string cdn = url("/cdn/HoistDemo.zip");
    const std::string plain = url("/dl/HoistDemo.zip");
    platform::PlistDictionary config{
        {"productID", PlistValue("hoistdmo")},
        {"productGUID", PlistValue("{6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f}")},
        {"isGA", PlistValue(true)},
        {"product", PlistValue("Hoist Demo")},
        {"BundleId", PlistValue(productIdentifier_)},
        {"privacy", PlistValue(url("/privacy.html"))},
        {"eula", PlistValue(url("/eula.html"))},
        {"MainTitleColor", PlistValue("51,51,51")},
        {"DownloadColor", PlistValue("102,102,102")},
        {"barcolor", PlistValue("0,122,255")},
        {"WebConfig", PlistValue(url("/config/install.json"))},
    };
    // Both processor families get the same two addresses, under the keys "inteldownloadcdn",
    // "inteldownload", "M1downloadcdn" and "M1download".
    for (const char *family : {"intel", "M1"}) {
        config[std::string(family) + "downloadcdn"] = PlistValue(cdn);
        config[std::string(family) + "download"] = PlistValue(plain);
    }
    return config;
}

// The path must begin with a slash: with prefix "a", "/cdn/x.zip" is requested as "/a/cdn/x.zip".
std::string HoistSandbox::url(const std::string &path) const {
    const NginxServer &server = shared_ ? *shared_ : *server_;
    return server.url(prefix_.empty() ? path : "/" + prefix_ + path);
}

// Despite its .txt name, the file is an XML property list. Only the main bundle is written; copies
// made earlier by copyBundleAs keep the configuration they were copied with.
bool HoistSandbox::writeConfig(const platform::PlistDictionary &config, std::string *error) {
    return platform::writePlistXmlAtomically(bundleDir() + "/Contents/Resources/init.txt",
                                             platform::PlistValue(config), error);
}

std::unique_ptr<ChildProcess> HoistSandbox::launch(std::string *error,
                                                   const LaunchOptions &options) {
    SpawnOptions spawn;
    const std::string bundle = options.copyName.empty() ? bundleDir() : copyDir(options.copyName);
    const std::string executable = bundle + "/Contents/MacOS/hoist";
    spawn.argv = {executable};
    if (options.asUnprivilegedUser) {
        handToUnprivilegedUser();
        // setpriv replaces itself with hoist through exec, so the child's PID is hoist's own, and
        // signals and the exit status need no forwarding. Switching users this way requires the
        // test to run as root.
        spawn.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      executable};
    }
    spawn.env = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"HOIST_APPLICATIONS_DIR", applicationsDir()},
        {"XDG_DATA_HOME", root_ + "/data"},
        {"XDG_CONFIG_HOME", root_ + "/config"},
        {"HOIST_SYSTEM_DESKTOP_ENTRIES_DIR", root_ + "/system/applications"},
        {"XDG_RUNTIME_DIR", root_ + "/runtime"},
        {"HOME", root_ + "/home"},
        {"TALLY_ENDPOINT", collector_->endpoint()},
        {"HOIST_DRIVER_DIR", driverFolder(options.copyName)},
        {"HOIST_DRIVER_SHOTS", "1"},
        {"HOIST_TEST_VIEWS", "1"},
        {"LD_PRELOAD", sandboxedDriver()},
        {"HOIST_DEMO_REPORT", root_ + "/product-starts.txt"},
        {"HOIST_DEMO_LINGER", std::to_string(options.productLingerSeconds)},
        {"LANGUAGE", "en"},
        {"LANG", "C.UTF-8"},
    };
    // Applied last, so a test can override any of the defaults above.
    for (const auto &[name, value] : options.env)
        spawn.env[name] = value;
    // LC_ALL and LC_MESSAGES outrank LANG, so values inherited from the machine would defeat the
    // locale set above.
    spawn.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_MESSAGES"};
    spawn.outputPath = outputPath(options.copyName);
    return ChildProcess::spawn(spawn, error);
}

bool HoistSandbox::copyBundleAs(const std::string &name, std::string *error) {
    std::error_code failure;
    fs::create_directories(fs::path(copyDir(name)).parent_path(), failure);
    fs::copy(bundleDir(), copyDir(name),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, failure);
    if (failure)
        *error = "cannot copy hoist.app: " + failure.message();
    return !failure;
}

// Each named copy has its own driver folder, as it has its own output file, so two instances
// running together do not mix their states: "b" gives "driver-b", and the main bundle uses plain
// "driver".
std::string HoistSandbox::driverFolder(const std::string &copyName) const {
    return root_ + "/driver" + (copyName.empty() ? "" : "-" + copyName);
}

std::string HoistSandbox::outputPath(const std::string &copyName) const {
    return root_ + "/hoist-output" + (copyName.empty() ? "" : "-" + copyName) + ".txt";
}

// A copy of the driver inside the sandbox: an unprivileged run may not reach into the build
// tree (a clone under /root, for instance), but it can read the sandbox.
std::string HoistSandbox::sandboxedDriver() const {
    const std::string copy = root_ + "/lib/libhoist-driver.so";
    std::error_code ignored;
    fs::create_directories(root_ + "/lib", ignored);
    // Copied at the first launch only; later launches reuse the file, which a hoist that is still
    // running may have mapped.
    fs::copy_file(driverLibrary(), copy, fs::copy_options::skip_existing, ignored);
    return copy;
}

void HoistSandbox::handToUnprivilegedUser() {
    // Everything the run writes belongs to the user; the Applications folder stays root's.
    for (const char *dir : {"data", "config", "runtime", "home", "driver"}) {
        std::error_code ignored;
        const std::string top = root_ + "/" + dir;
        chown(top.c_str(), kNobody, kNobody);
        // lchown changes a symbolic link itself, never the file it points to.
        for (auto &entry : fs::recursive_directory_iterator(top, ignored))
            lchown(entry.path().c_str(), kNobody, kNobody);
    }
    const std::string report = root_ + "/product-starts.txt";
    // Rewrites the report with its own content, which creates it when absent. The user cannot
    // create it later, since root_ itself is not handed over.
    writeFile(report, readText(report));
    chown(report.c_str(), kNobody, kNobody);
}

std::string HoistSandbox::logText() const {
    return readText(logPath());
}

std::string HoistSandbox::earlyOutput(const std::string &copyName) const {
    return readText(outputPath(copyName));
}

// Other lines of the report are skipped, and a report that does not exist yet yields an empty
// list.
std::vector<std::string> HoistSandbox::productStarts() const {
    std::vector<std::string> lines;
    std::istringstream in(readText(root_ + "/product-starts.txt"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("started ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// The products the runs of this sandbox started: their report names their PID; only a
// process whose executable lies inside this sandbox is stopped.
void HoistSandbox::stopStartedProducts() {
    for (const auto &line : productStarts()) {
        auto at = line.find("pid=");
        if (at == std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(line.c_str() + at + 4));
        // kill treats zero and negative numbers as process groups or as every reachable process,
        // so an unreadable PID must not get through.
        if (pid <= 0)
            continue;
        std::error_code failure;
        auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", failure);
        // A PID may have been reused since the report was written, so the executable's path
        // decides. The trailing slash stops a sibling folder whose name merely starts with this
        // one's from matching.
        if (!failure && exe.string().rfind(root_ + "/", 0) == 0)
            kill(pid, SIGKILL);
    }
}

void HoistSandbox::keepArtefacts() const {
    const char *artefacts = std::getenv("HOIST_E2E_ARTIFACTS");
    if (!artefacts || !*artefacts || root_.empty())
        return;
    // Named after the test without the process ID, so a rerun replaces the artefacts of the
    // previous run. Files that the test never produced are skipped silently.
    const std::string target = std::string(artefacts) + "/" + name_;
    std::error_code ignored;
    fs::remove_all(target, ignored);
    fs::create_directories(target, ignored);
    for (auto &entry : fs::directory_iterator(root_ + "/driver", ignored))
        if (entry.path().extension() == ".png" || entry.path().filename() == "states.jsonl")
            fs::copy_file(entry.path(), target / entry.path().filename(), ignored);
    fs::copy_file(logPath(), target + "/onlineInstall.log", ignored);
    fs::copy_file(root_ + "/hoist-output.txt", target + "/hoist-output.txt", ignored);
    fs::copy_file(root_ + "/collector/requests.jsonl", target + "/telemetry-requests.jsonl",
                  ignored);
}

// A file that is missing or cannot be opened reads as an empty string, which callers here rely on
// for reports and logs not yet written.
std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the digest as lowercase hex, or an empty string when the file cannot be opened.
std::string md5Hex(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr);
    std::vector<char> buffer(1 << 16);
    // The last, short read sets the stream's fail state but still delivers bytes, hence the gcount
    // test. A file of 100000 bytes is hashed as 65536 and then 34464; the next read delivers none
    // and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: the byte 0x3a becomes "3" and then "a".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Compares relative names, file or folder kind, content and the owner's executable bit, and stops
// at the first mismatch. Times, owners and the other permission bits are ignored. *difference is
// written only when the result is false.
bool sameTree(const std::string &a, const std::string &b, std::string *difference) {
    auto list = [](const std::string &top) {
        std::map<std::string, fs::path> files;
        std::error_code ignored;
        for (auto &entry : fs::recursive_directory_iterator(top, ignored))
            files[fs::relative(entry.path(), top).string()] = entry.path();
        return files;
    };
    auto left = list(a), right = list(b);
    for (const auto &[name, path] : left) {
        auto other = right.find(name);
        if (other == right.end()) {
            *difference = name + " is missing from " + b;
            return false;
        }
        if (fs::is_directory(path) != fs::is_directory(other->second) ||
            (!fs::is_directory(path) && readText(path) != readText(other->second))) {
            *difference = name + " differs";
            return false;
        }
        auto exec = [](const fs::path &p) {
            return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
        };
        if (exec(path) != exec(other->second)) {
            *difference = name + " differs in its executable bit";
            return false;
        }
    }
    // Every name on the left has been found on the right by now, so unequal counts can only mean
    // extra entries in b.
    if (left.size() != right.size()) {
        *difference = b + " holds files that " + a + " does not";
        return false;
    }
    return true;
}

}  // namespace hoist::e2e
