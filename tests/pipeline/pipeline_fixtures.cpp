/*
 * Runs the installer's pipeline inside a test process, with a local HTTP server, an administrator
 * command that needs no password, and folders of its own. A test stages and publishes products
 * made from the demo bundle, creates the controller with replaced services, starts the run on
 * another thread and processes Qt events until an outcome shows. Outcomes are read from traces:
 * the server's request list, the recorded events, the log, the exit codes and the installed
 * bundle. The harness constructor redirects the environment and standard error before any
 * controller exists, and the destructor puts standard error back last. Requests are answered away
 * from the test's thread, so the served files and the request list share one lock.
 */
#include "tests/pipeline/pipeline_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "installer/pipeline/file_digest.h"
#include "installer/pipeline/staging.h"
#include "installer/shell/tally_bridge.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/running_applications.h"
#include "platform/core/task.h"
#include "platform/core/user_defaults.h"

namespace fs = std::filesystem;

namespace hoist::test {

// Qt allows one application object per process and keeps referring to argc and argv, so all of
// them are static. The object is made on first use, after the main bundle's path is set, and is
// never deleted.
QApplication &application() {
    static int argc = 1;
    static char name[] = "pipeline_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        platform::Bundle::setMainBundlePath(PIPELINE_TEST_BUNDLE);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// ---- ProductServer ----

ProductServer::ProductServer() {
    // One handler takes every GET and looks the path up when the request arrives, so files can be
    // added, replaced or removed while the server runs.
    http_.server().Get(
        ".*", [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); });
    http_.start();
}

void ProductServer::put(const std::string &path, ServedFile file) {
    std::lock_guard<std::mutex> guard(lock_);
    files_[path] = std::move(file);
}

void ProductServer::remove(const std::string &path) {
    std::lock_guard<std::mutex> guard(lock_);
    files_.erase(path);
}

// Returns a copy made under the lock, since requests may still be arriving while the test reads
// it.
std::vector<std::string> ProductServer::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void ProductServer::handle(const httplib::Request &req, httplib::Response &res) {
    // The entry is copied under the lock, and the delay and the transfer then work on the copy. A
    // slow file therefore holds up no other request, and a put() in the middle of a transfer does
    // not change the bytes being sent.
    ServedFile file;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::string range = req.has_header("Range") ? req.get_header_value("Range") : "";
        // Recorded before the lookup, so requests for missing files count too. A ranged one reads
        // like "GET /cdn/HoistDemo.zip bytes=0-16383".
        requests_.push_back(req.method + " " + req.path + (range.empty() ? "" : " " + range));
        auto it = files_.find(req.path);
        if (it != files_.end()) {
            file = it->second;
            found = true;
        }
    }
    std::this_thread::sleep_for(file.delay);
    // Errors carry an HTML page as a body, as web servers send them, so the installer meets a body
    // that is not an archive.
    if (!found || file.status != 200) {
        res.status = found ? file.status : 404;
        res.set_content("<html><body><h1>" + std::to_string(res.status) + "</h1></body></html>",
                        "text/html");
        return;
    }
    // The provider below runs after this function has returned, so it shares ownership of the body
    // instead of referring to a local.
    auto body = std::make_shared<std::string>(file.body);
    // Only ranged requests are cut off; -1 means the transfer runs to its end.
    int64_t dropAt = req.has_header("Range") ? file.dropRangedAt : -1;
    res.set_content_provider(body->size(), "application/zip",
                             [body, dropAt](size_t offset, size_t length, httplib::DataSink &sink) {
                                 // httplib asks for a range as the request named it, also past
                                 // the end of a shorter body (the engine's 16 KiB probe).
                                 if (offset >= body->size()) {
                                     return false;
                                 }
                                 length = std::min(length, body->size() - offset);
                                 size_t end = offset + length;
                                 // With dropAt 1000, a piece from 0 to 4096 sends bytes 0 to 999
                                 // and then fails, and a piece starting at 1000 or later sends
                                 // nothing. A piece ending exactly at 1000 is sent whole.
                                 if (dropAt >= 0 && end > static_cast<size_t>(dropAt)) {
                                     if (static_cast<size_t>(dropAt) > offset) {
                                         sink.write(body->data() + offset,
                                                    static_cast<size_t>(dropAt) - offset);
                                     }
                                     return false;  // the connection goes down mid-transfer
                                 }
                                 return sink.write(body->data() + offset, length);
                             });
}

// ---- products ----

std::string stageProduct(const ProductRelease &release, const std::string &folder) {
    const std::string bundle = folder + "/" + release.bundleName + ".app";
    fs::create_directories(folder);
    // Without an overwrite option the copy throws when a file is already there, so a folder can
    // take a given bundle name only once.
    fs::copy(HOIST_DEMO_BUNDLE_DIR, bundle, fs::copy_options::recursive);
    auto info = platform::readPlistDictionary(bundle + "/Contents/Info.plist");
    EXPECT_TRUE(info.has_value());
    platform::PlistDictionary dict = info.value_or(platform::PlistDictionary{});
    dict["CFBundleIdentifier"] = release.identifier;
    dict["ProductVersion"] = release.version;
    EXPECT_TRUE(platform::writePlistXmlAtomically(bundle + "/Contents/Info.plist", dict));
    // Paths are relative to the bundle. These files are written after the Info.plist, so an extra
    // file of that name would replace the values set above.
    for (const auto &[path, content] : release.extraFiles) {
        fs::create_directories(fs::path(bundle + "/" + path).parent_path());
        EXPECT_TRUE(platform::writeFileAtomically(bundle + "/" + path, content));
    }
    if (release.paddingBytes > 0) {
        std::string padding(release.paddingBytes, '\0');
        // Random bytes keep zip from shrinking the filler, and seeding with the size makes the
        // same size give the same bytes on each run.
        std::mt19937_64 bits(release.paddingBytes);
        for (char &c : padding) {
            c = static_cast<char>(bits());
        }
        EXPECT_TRUE(
            platform::writeFileAtomically(bundle + "/Contents/Resources/padding.bin", padding));
    }
    return bundle;
}

std::string zipProduct(const ProductRelease &release, const std::string &folder) {
    stageProduct(release, folder);
    const std::string zip = folder + "/product.zip";
    // The paths travel as $0, $1 and $2 rather than inside the script, so blanks and quotes in
    // them stay intact. Changing into the folder first makes the archive's entries begin with the
    // bundle's name.
    platform::TaskResult r =
        platform::runTask("/bin/sh", {"-c", "cd \"$0\" && /usr/bin/zip -r -q -X \"$1\" \"$2\"",
                                      folder, zip, release.bundleName + ".app"});
    EXPECT_TRUE(r.succeeded()) << r.output;
    return platform::readWholeFile(zip).value_or("");
}

// Gives one text to compare two folders by: "path md5" for a file, "path -> target" for a link and
// "path/" for the rest. A folder that cannot be opened gives an empty listing.
std::string treeListing(const std::string &folder) {
    std::vector<std::string> lines;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::string line = fs::relative(it->path(), folder).string();
        // Links are asked about first because is_regular_file() follows them and would report a
        // linked file as a file.
        if (it->is_symlink()) {
            line += " -> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            line += " " + file_md5_hex(it->path().string()).value_or("unreadable");
        } else {
            line += "/";
        }
        lines.push_back(line);
    }
    // Directory order is not defined, so equal trees compare equal only after sorting.
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const std::string &line : lines) {
        listing += line + "\n";
    }
    return listing;
}

std::string sideFileFor(const std::string &archiveBytes, const std::string &name) {
    // The digest function reads a file, so the bytes go through a temporary one.
    TempDir dir;
    auto digest = file_md5_hex(dir.write("a", archiveBytes));
    return digest.value_or("") + " *" + name + "\n";
}

// ---- FakeAdminCommand ----

platform::AdminCommandResult FakeAdminCommand::run(const std::string &program,
                                                   const std::vector<std::string> &arguments) {
    // Noted before the refusal, so a test can also see what was asked for when the user says no.
    programs.push_back(program);
    argumentLists.push_back(arguments);
    if (refuse)
        return {false, platform::kPkexecDismissed, refusal};
    // Runs between the request and the helper's start, where a test can change files as if time
    // had passed at the password prompt.
    if (duringPrompt)
        duringPrompt();
    // The real helper runs with the test's own rights, whatever program was asked for; the
    // requested name is only recorded.
    platform::TaskResult r = platform::runTask(HOIST_INSTALL_HELPER, arguments);
    std::string output = r.output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return {r.started, r.exitStatus, output};
}

// ---- PipelineHarness ----

namespace {

// The process number and a random part keep test runs apart. stopProduct() finds processes by this
// identifier, so a shared one could end another test's product.
std::string uniqueIdentifier() {
    std::random_device device;
    return "com.hoist.pipelinetest.p" + std::to_string(::getpid()) + "r" +
           std::to_string(device() % 1000000);
}

}  // namespace

PipelineHarness::PipelineHarness() {
    application();
    tally_reopen_for_testing();                         // an earlier test's exit closed the bridge
    platform::UserDefaults::resetStandardForTesting();  // this test's preferences folder
    product.identifier = uniqueIdentifier();
    // Every route must carry such a folder name through unchanged.
    applications_ = root.path() + "/Apps 'q' \"d\" $HOME \\b";
    fs::create_directories(applications_);
    env_.push_back(std::make_unique<ScopedEnv>("HOIST_APPLICATIONS_DIR", applications_));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", root.path() + "/data"));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", root.path() + "/config"));
    env_.push_back(
        std::make_unique<ScopedEnv>("HOIST_SYSTEM_DESKTOP_ENTRIES_DIR", systemDesktopEntries()));
    env_.push_back(std::make_unique<ScopedEnv>("TALLY_STAND_IN_RECORD", root.file("record")));
    env_.push_back(std::make_unique<ScopedEnv>("HOIST_DEMO_LINGER", "30"));
    // The installer's log lines go to standard error: keep them for the test to read.
    log_ = root.file("log");
    // Text still buffered belongs to the old standard error and must leave before the descriptor
    // is switched.
    std::fflush(stderr);
    savedStderr_ = ::dup(STDERR_FILENO);
    // Appending keeps the output of several writers from overwriting each other. The close-on-exec
    // flag does not pass to the duplicate made by dup2, so started programs also write to this
    // log.
    int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
}

// The dialog timer and the controller go while standard error still points at the log, so their
// last lines land there and not in the test's output.
PipelineHarness::~PipelineHarness() {
    stopProduct();
    dialogWatch_.reset();
    app_.reset();
    if (savedStderr_ >= 0) {
        std::fflush(stderr);
        ::dup2(savedStderr_, STDERR_FILENO);
        ::close(savedStderr_);
    }
}

platform::PlistDictionary PipelineHarness::config() const {
    platform::PlistDictionary values = {{"productID", "pipetest"},
                                        {"product", "Hoist Demo"},
                                        {"BundleId", product.identifier},
                                        {"inteldownloadcdn", server.url("/cdn/HoistDemo.zip")},
                                        {"inteldownload", server.url("/dl/HoistDemo.zip")},
                                        {"WebConfig", server.url("/config/install.json")}};
    // Applied last, so a test can replace any of the values above as well as add new ones.
    for (const auto &[key, value] : extraConfig)
        values[key] = value;
    return values;
}

// The configuration is read here, so a test must set extraConfig and the product before this call.
// The services point at members of the harness, which therefore has to outlive the controller.
AppDelegate &PipelineHarness::createController() {
    AppServices services = AppServices::system();
    services.adminCommand = &admin;
    services.editionRandom = &random;
    // Folders count as writable all together or one by one by name, whatever their real
    // permissions, which lets a test choose the administrator route.
    services.folderIsWritable = [this](const std::string &folder) {
        return writable || writableFolders.count(folder) != 0;
    };
    services.pause = [](double) {};
    // The status is noted and the process lives on, so unlike a real exit this call returns to the
    // code that made it.
    services.endProcess = [this](int status) { exits.push_back(status); };
    // Left without effect so that log lines keep going to standard error, which the harness has
    // already pointed at its own file.
    services.redirectLog = [](const std::string &) {};
    app_ = std::make_unique<AppDelegate>(services);
    const std::string ui = platform::Bundle::main()->resourcesPath() + "/MainMenu.ui";
    EXPECT_TRUE(app_->loadMainInterface(QString::fromStdString(ui)));
    app_->dictRead = InstallerConfig(config());
    app_->m_Platform = "intel";
    app_->m_BundleVersion = "1.0.0";
    app_->displayViewController();
    return *app_;
}

std::string PipelineHarness::publish(const ProductRelease &release, const std::string &name) {
    // Each publication needs a stage folder of its own because stageProduct() cannot copy over an
    // earlier bundle.
    std::string folder = root.path() + "/stage-" + std::to_string(::rand());
    std::string zip = zipProduct(release, folder);
    // The side file names the versioned archive, such as "HoistDemo-2.0.1.zip", whatever name the
    // archive is served under.
    std::string side = sideFileFor(zip, "HoistDemo-" + release.version + ".zip");
    for (const char *dir : {"/cdn/", "/dl/"}) {
        server.put(dir + name, {zip});
        server.put(dir + name + ".md5", {side});
    }
    return zip;
}

// The side file is computed from the given bytes, so even a damaged archive matches its MD5 and
// gets past that check to the later steps.
void PipelineHarness::publishArchive(const std::string &bytes, const std::string &version) {
    const std::string side = sideFileFor(bytes, "HoistDemo-" + version + ".zip");
    for (const char *dir : {"/cdn/", "/dl/"}) {
        server.put(std::string(dir) + "HoistDemo.zip", {bytes});
        server.put(std::string(dir) + "HoistDemo.zip.md5", {side});
    }
}

void PipelineHarness::installEarlier(const ProductRelease &release) {
    stageProduct(release, applications_);
}

std::string PipelineHarness::installedVersion() const {
    auto info = platform::readPlistDictionary(appPath() + "/Contents/Info.plist");
    if (!info || !info->count("ProductVersion")) {
        return "";
    }
    const std::string *version = info->at("ProductVersion").asString();
    return version ? *version : "";
}

std::vector<std::string> PipelineHarness::stagingLeftovers() const {
    return staging_folders(applications_, "Hoist Demo");
}

void PipelineHarness::startAfterLaunch() {
    // The run leaves the test's thread free to process events through waitFor();
    // createController() must have been called before.
    app_->services().detachThread([this] { app_->downloadWebConfigThenInstall(); });
}

// Call it on the thread that owns the Qt application. A plain sleep would not do: timers, dialogs
// and calls queued from the run's thread advance only while events are processed.
bool PipelineHarness::waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool PipelineHarness::waitForExit() {
    return waitFor([this] { return !exits.empty(); });
}

bool PipelineHarness::waitForRunEnd() {
    // First an outcome must show, then the run must be over. The flag alone is not enough, since
    // it can still be unset just after the start, and an outcome can be recorded while the run is
    // finishing. Each wait has its own time limit.
    return waitFor([this] {
               return sent("downloadresult failed") || sent("downloadresult md5failed") ||
                      sent("downloadresult signaturefailed") || !exits.empty() ||
                      sent("openpreinstallapp 1") || sent("openpreinstallapp 0") ||
                      reinstallDialogs > 0;
           }) &&
           waitFor([this] { return !app_->m_bRunActive; });
}

// Call it before the dialog can open. A modal dialog runs its own event loop, in which this timer
// still fires, so the answer arrives although the code that opened the dialog is waiting.
void PipelineHarness::answerReinstallDialog(int answer) {
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [this, answer] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(w);
            if (dialog && dialog->objectName() == "ReInstallWindowController" &&
                dialog->isVisible()) {
                ++reinstallDialogs;
                dialog->done(answer);
            }
        }
    });
    timer->start(20);
    // The harness owns the timer, and a second call replaces the earlier answer.
    dialogWatch_.reset(timer);
}

std::vector<std::string> PipelineHarness::events() const {
    std::vector<std::string> out;
    std::ifstream in(root.file("record"));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, '\t');) {
            fields.push_back(f);
        }
        // Skips other kinds of record and lines with too few fields, such as one still being
        // written.
        if (fields.size() < 4 || fields[0] != "event") {
            continue;
        }
        std::string action = fields[2];
        // The suffix is cut so that tests need one name for both forms: action
        // "downloadresult_1st" with value "failed" becomes "downloadresult failed".
        if (action.size() > 4 && action.compare(action.size() - 4, 4, "_1st") == 0) {
            action.resize(action.size() - 4);
        }
        out.push_back(action + " " + fields[3]);
    }
    return out;
}

// Reads the record file anew on each call, so it can be polled from waitFor(). The whole "action
// value" text must match.
bool PipelineHarness::sent(const std::string &event) const {
    for (const std::string &e : events()) {
        if (e == event) {
            return true;
        }
    }
    return false;
}

void PipelineHarness::stopProduct() {
    // Asks the processes to end but does not wait until they have.
    for (const auto &running :
         platform::RunningApplications::system().withBundleIdentifier(product.identifier)) {
        ::kill(running.pid, SIGTERM);
    }
}

std::string PipelineHarness::logText() const {
    return platform::readWholeFile(log_).value_or("");
}

std::string PipelineHarness::downloadPath(const std::string &name) const {
    // Follows from the XDG_DATA_HOME set in the constructor.
    return root.path() + "/data/hoist/" + name;
}

}  // namespace hoist::test
