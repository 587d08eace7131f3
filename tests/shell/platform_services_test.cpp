// The platform services the shell adds: system readings, the front request over the local
// socket, alerts with identifiers, interface files and detached starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QLocalSocket>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/core/system_information.h"
#include "platform/core/workspace.h"
#include "platform/ui/alerts.h"
#include "platform/ui/front_request.h"
#include "platform/ui/interface_loader.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Runs the platform services against real local sockets, temporary files and child processes.
// Tests that need Qt call this helper first. The front request tests put a blocking client on a
// second thread while the main thread pumps events, so that server and client can both make
// progress in one process. The remaining tests answer alerts by identifier, load an interface file
// with a custom widget, and start detached children whose descriptors are then read back from
// /proc.
QApplication &app() {
    // QApplication keeps references to argc and argv for as long as it lives, so all three are
    // static rather than locals of the first call.
    static int argc = 1;
    static char name[] = "platform_ui_test";
    static char *argv[] = {name, nullptr};
    // Created on the first call and shared afterwards, because a process may hold only one
    // application object. It is never deleted.
    static auto *application = new QApplication(argc, argv);
    return *application;
}

TEST(SystemInformationReadings, VersionIdsAndMachines) {
    struct Case {
        const char *text;
        int32_t major, minor, patch;
    } versions[] = {{"12", 12, 0, 0}, {"22.04", 22, 4, 0},  {"1.2.3.4", 1, 2, 3},
                    {"", 0, 0, 0},    {"rolling", 0, 0, 0}, {"11.x", 11, 0, 0}};
    for (const Case &c : versions) {
        const OperatingSystemVersion v = parseVersionId(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
    }
    // The value is found on a line in the middle of the text and loses its quotes; the next check
    // has neither quotes nor a final newline.
    EXPECT_EQ(osReleaseVersionId("NAME=\"Debian\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
    EXPECT_EQ(osReleaseVersionId("VERSION_ID=22.04"), "22.04");
    EXPECT_EQ(osReleaseVersionId("ID=arch\n"), std::nullopt);
    EXPECT_EQ(darwinMachineSuffix("x86_64"), "RELEASE_X86_64");
    EXPECT_EQ(darwinMachineSuffix("aarch64"), "RELEASE_ARM64");
    EXPECT_NE(SystemInformation::current().kernelBuildDescription().find("RELEASE_"),
              std::string::npos);
}

// Runs `client` on a thread of its own while the main thread serves the socket; its result.
int whileServing(const std::function<int()> &client) {
    // -1 means the client is still running, so a client must return 0 or more or the loop below
    // never ends. It is atomic because one thread writes it while the other polls it.
    std::atomic<int> result{-1};
    std::thread thread([&] { result = client(); });
    // Blocking here instead would starve the server, whose socket events are handled on this
    // thread.
    while (result < 0)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    thread.join();
    return result;
}

// Whether a front request for `bundle` is answered while the main thread serves the socket.
bool answeredWhileServing(const std::string &bundle) {
    // The bool becomes 1 or 0, which keeps a refused request apart from the -1 of a client still
    // running.
    return whileServing([&] { return ui::sendFrontRequest(bundle) ? 1 : 0; }) == 1;
}

TEST(FrontRequest, ARunningCopyIsAskedToComeForward) {
    app();
    hoist::test::TempDir dir;
    const std::string bundle = dir.path() + "/hoist.app";
    int requests = 0;
    ui::FrontRequestServer server;
    ASSERT_TRUE(server.listen(bundle, [&] { ++requests; }));
    EXPECT_TRUE(answeredWhileServing(bundle));
    EXPECT_EQ(requests, 1);
    // This can block the main thread without harm, since there is no server for that path to keep
    // going.
    EXPECT_FALSE(ui::sendFrontRequest(dir.path() + "/other.app", 200));  // nobody listens
    // The name depends on the whole bundle path, so a single extra character leads to another
    // socket.
    EXPECT_NE(ui::frontRequestServerName(bundle), ui::frontRequestServerName(bundle + "x"));
}

// A peer that never ends its line is cut off after the longest request line; nothing it sent
// counts as a request, and the next proper request is answered.
TEST(FrontRequest, ALineWithoutEndIsCutOff) {
    app();
    hoist::test::TempDir dir;
    const std::string bundle = dir.path() + "/hoist.app";
    int requests = 0;
    ui::FrontRequestServer server;
    ASSERT_TRUE(server.listen(bundle, [&] { ++requests; }));
    // The first flood is 1 MiB with no newline at all. The second is only 106 bytes and does end,
    // but its "front" comes after 100 spaces, so padding must not turn an overlong line into a
    // request.
    for (const std::string &flood :
         {std::string(1 << 20, 'x'), std::string(100, ' ') + "front\n"}) {
        const int cut = whileServing([&] {
            // Built inside the lambda so that the socket belongs to the client thread that waits
            // on it.
            QLocalSocket socket;
            socket.connectToServer(ui::frontRequestServerName(bundle));
            if (!socket.waitForConnected(5000))
                return 0;
            socket.write(flood.data(), static_cast<qint64>(flood.size()));
            // The server closes the connection; the write may fail part way for that reason.
            socket.waitForBytesWritten(5000);
            // The state is looked at first because waitForDisconnected() returns false on a socket
            // that is already unconnected, which would make an early cut look like a failure.
            const bool closed = socket.state() == QLocalSocket::UnconnectedState ||
                                socket.waitForDisconnected(10000);
            // Any bytes read back would mean the server had replied to the flood, so a cut counts
            // only when nothing arrived.
            return closed && socket.readAll().isEmpty() ? 1 : 0;
        });
        EXPECT_EQ(cut, 1) << flood.size() << " bytes";
    }
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(answeredWhileServing(bundle));
    EXPECT_EQ(requests, 1);
}

// A temporary folder too deep for a socket path moves the socket to /tmp instead of making
// listening fail.
TEST(FrontRequest, TheSocketPathFitsWhateverTheTemporaryFolder) {
    app();
    hoist::test::TempDir dir;
    // The two long names and their slashes add 122 characters, already more than the 108 bytes
    // Linux gives a socket address.
    const std::string deep = dir.path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    std::filesystem::create_directories(deep);
    // Set only after the temporary folder exists and before the name is asked for, since the name
    // is worked out from the environment.
    hoist::test::ScopedEnv tmp("TMPDIR", deep);
    hoist::test::ScopedEnv runtime("XDG_RUNTIME_DIR", "");
    const std::string bundle = dir.path() + "/hoist.app";
    const QString name = ui::frontRequestServerName(bundle);
    EXPECT_TRUE(name.startsWith("/tmp/hoist-front-")) << name.toStdString();
    ui::FrontRequestServer server;
    ASSERT_TRUE(server.listen(bundle, [] {}));
}

// Around the longest path a socket takes, every temporary folder gives a socket that is listened
// on and answers: the folder is used while the path fits, /tmp once it does not.
TEST(FrontRequest, TemporaryFoldersAtTheSocketPathLimitWork) {
    app();
    // Must come before the TempDir below, so that the base folder is short and leaves room for
    // padding up to the wanted length.
    hoist::test::ScopedEnv shortBase("TMPDIR", "/tmp");
    hoist::test::TempDir base;
    hoist::test::ScopedEnv runtime("XDG_RUNTIME_DIR", "");
    const std::string bundle = base.path() + "/hoist.app";
    // With TMPDIR at /tmp, taking off those four characters leaves the length of the slash and the
    // file name, which is then added to each folder.
    const size_t nameLength = ui::frontRequestServerName(bundle).size() - QString("/tmp").size();
    // Linux has 108 bytes for the path including its final zero, so 107 characters is the last
    // length that fits; the range covers both sides of it.
    for (size_t socketPath = 104; socketPath <= 110; ++socketPath) {
        // For example, with a name part of 40, a base of 20 and a target of 107, the folder must
        // be 67 long: 20, a slash and 46 letters. The base has to stay shorter than the folder, as
        // these unsigned subtractions would wrap round otherwise.
        const size_t folderLength = socketPath - nameLength;
        const std::string folder =
            base.path() + "/" + std::string(folderLength - base.path().size() - 1, 'p');
        std::filesystem::create_directories(folder);
        hoist::test::ScopedEnv tmp("TMPDIR", folder);
        ui::FrontRequestServer server;
        ASSERT_TRUE(server.listen(bundle, [] {})) << socketPath << " bytes";
        EXPECT_TRUE(answeredWhileServing(bundle)) << socketPath << " bytes";
        ui::removeFrontRequestSocket();
    }
}

TEST(Alerts, EachAlertHasAnIdentifierAndItsAnswerReachesTheCompletion) {
    app();
    // The centre is shared by the whole process, so the count of two below also relies on no
    // earlier test leaving an alert open.
    auto &alerts = ui::AlertCenter::shared();
    std::vector<int> answers;
    const int first = alerts.beginSheet(nullptr, {"a", true, "A", "", {"Yes", "No"}},
                                        [&](int r) { answers.push_back(r); });
    const int second = alerts.beginSheet(nullptr, {"b", false, "B", "", {"OK"}},
                                         [&](int r) { answers.push_back(r); });
    EXPECT_NE(first, second);
    ASSERT_EQ(alerts.pending().size(), 2u);
    // Button results count up from 1000, so the first button plus one is "No" and arrives as 1001.
    EXPECT_TRUE(alerts.answer(first, ui::kAlertFirstButtonReturn + 1));
    EXPECT_FALSE(alerts.answer(first, ui::kAlertFirstButtonReturn));  // already answered
    EXPECT_TRUE(alerts.answer(second, ui::kAlertFirstButtonReturn));
    // Two entries, not three: the refused second answer to the first alert did not reach its
    // completion again.
    EXPECT_EQ(answers, (std::vector<int>{1001, 1000}));
    EXPECT_TRUE(alerts.pending().empty());
}

TEST(InterfaceFiles, OutletsAreFoundByNameAndProblemsNamed) {
    app();
    hoist::test::TempDir dir;
    const std::string path = dir.write("w.ui", R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>W</class><widget class="QWidget" name="window">
<widget class="QLabel" name="title"/><widget class="Fancy" name="fancy"/></widget>
<customwidgets><customwidget><class>Fancy</class><extends>QWidget</extends></customwidget></customwidgets></ui>)");
    ui::InterfaceLoader loader;
    int made = 0;
    // The file declares Fancy as a plain QWidget, but the factory returns a QLabel. Finding
    // "fancy" as a QLabel below therefore shows that the factory's own widget was put in the tree.
    loader.registerClass("Fancy", [&](QWidget *parent) {
        ++made;
        return new QLabel(parent);
    });
    QString error;
    auto root = loader.load(QString::fromStdString(path), &error);
    ASSERT_TRUE(root) << error.toStdString();
    EXPECT_EQ(made, 1);
    QStringList problems;
    EXPECT_NE(ui::findOutlet<QLabel>(root.get(), "title", problems), nullptr);
    EXPECT_NE(ui::findOutlet<QLabel>(root.get(), "fancy", problems), nullptr);
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_EQ(ui::findOutlet<QLabel>(root.get(), "missing", problems), nullptr);
    EXPECT_EQ(ui::findOutlet<QLabel>(root.get(), "window", problems), nullptr);  // a QWidget
    // One problem for the name that does not exist and one for the widget of the wrong type; both
    // lookups return null.
    EXPECT_EQ(problems.size(), 2);
    EXPECT_FALSE(loader.load(QString::fromStdString(dir.file("none.ui")), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(WorkspaceStarts, FailuresAreReported) {
    EXPECT_FALSE(spawnDetached({"/nonexistent/program"}));
    EXPECT_FALSE(spawnDetached({}));
    SystemWorkspace workspace;
    // Text that reads as a command-line option is refused as a URL, as is an empty one.
    EXPECT_FALSE(workspace.openURL("--help"));
    EXPECT_FALSE(workspace.openURL(""));
    EXPECT_FALSE(workspace.launchBundle("/nonexistent/X.app"));
}

// Points descriptors 1 and 2 at a file for the object's lifetime, as the log redirection does.
class StreamsToFile {
  public:
    explicit StreamsToFile(const std::string &path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // The originals are duplicated before dup2 replaces them; afterwards there would be
        // nothing left to restore.
        saved_[0] = ::dup(STDOUT_FILENO);
        saved_[1] = ::dup(STDERR_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Runs also when a failed ASSERT leaves the block early, so the test's own messages go back to
    // the usual streams.
    ~StreamsToFile() {
        ::dup2(saved_[0], STDOUT_FILENO);
        ::dup2(saved_[1], STDERR_FILENO);
        ::close(saved_[0]);
        ::close(saved_[1]);
    }

  private:
    int saved_[2] = {-1, -1};
};

// On failure the result is a text in parentheses, which cannot equal a real path, so the failed
// comparison prints the reason.
std::string descriptorTarget(pid_t pid, int fd) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    return error ? "(unreadable: " + error.message() + ")" : target.string();
}

// Whether `pid` has begun running `program` (its command line starts with it).
bool runs(pid_t pid, const std::string &program) {
    // Up to 400 tries 50 ms apart, about 20 seconds. A process that has gone yields an empty
    // command line and so uses up the whole wait before false.
    for (int i = 0; i < 400; ++i) {
        std::string cmdline;
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        // Arguments in cmdline are separated by zero bytes, so this reads just the first one, the
        // program name.
        std::getline(in, cmdline, '\0');
        if (cmdline.find(program) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(WorkspaceStarts, ChildrenGetNullStandardStreamsNotTheLog) {
    hoist::test::TempDir dir;
    // A bundle whose executable waits, standing in for the installed product.
    dir.write("Waiter.app/Contents/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>waiter</string>
<key>CFBundleIdentifier</key><string>org.hoist.test.waiter</string></dict></plist>)");
    // The exec makes sleep take over the shell's pid, so the pid handed back is the one to inspect
    // and to kill.
    const std::string waiter =
        dir.write("Waiter.app/Contents/MacOS/waiter", "#!/bin/sh\nexec sleep 30\n");
    ::chmod(waiter.c_str(), 0755);
    SystemWorkspace workspace;
    struct Case {
        const char *name;
        std::function<bool(pid_t *)> start;
    } cases[] = {
        {"product",
         [&](pid_t *pid) { return workspace.launchBundle(dir.file("Waiter.app"), pid); }},
        {"desktop handler",
         [](pid_t *pid) {
             return spawnDetached({"sleep", "30"}, pid);
         }},
    };
    const std::string log = dir.file("onlineInstall.log");
    for (const Case &c : cases) {
        pid_t pid = 0;
        {
            // Only the start happens under the redirection, because that is when a child inherits
            // descriptors. The streams are restored before the checks print anything.
            StreamsToFile redirected(log);
            ASSERT_TRUE(c.start(&pid)) << c.name;
        }
        // Waits for the final program, since a child that has not got that far may not show its
        // lasting descriptors yet.
        ASSERT_TRUE(runs(pid, "sleep")) << c.name;
        for (int fd : {0, 1, 2})
            EXPECT_EQ(descriptorTarget(pid, fd), "/dev/null") << c.name << ", fd " << fd;
        ::kill(pid, SIGKILL);  // reaped by the workspace's own waiter
    }
}

}  // namespace
}  // namespace platform
