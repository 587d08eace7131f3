// The whole installer as a user starts it: the real hoist executable in an offscreen window,
// from launch through the automatic start, downloading from a loopback server, verifying,
// installing into a sandbox Applications folder, starting the product and exiting with 0.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/core/files.h"
#include "platform/core/plist.h"
#include "platform/core/running_applications.h"
#include "tests/pipeline/pipeline_fixtures.h"

namespace fs = std::filesystem;

// The environment of the test process itself, declared by hand because POSIX leaves that to the
// program. spawnWith passes it on, so the installer also sees what the test run was started with.
extern char **environ;

namespace {

// Starts the program with extra environment variables; its process id, or -1.
pid_t spawnWith(const std::string &program, const std::vector<std::string> &extraEnv) {
    // The extra variables go in front of the inherited ones. Duplicates are not removed: a name
    // present in both lists appears twice, and a search from the front meets the test's value
    // first.
    std::vector<std::string> env(extraEnv);
    for (char **e = environ; *e; ++e) {
        env.emplace_back(*e);
    }
    // The pointers refer into the strings of env, so they are taken only once env is complete; a
    // later emplace_back could move the strings and leave them dangling.
    std::vector<char *> envp;
    for (std::string &e : env) {
        envp.push_back(e.data());
    }
    // posix_spawn finds the end of the environment, as of argv, by a null pointer.
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so 0 is the only success. The
    // path is used as given, without a search through PATH.
    return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid
                                                                                          : -1;
}

// The exit status, or -1 when the process has not ended in time (it is then killed).
int waitForExit(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child still runs, which makes this a poll
    // every 50 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Past the limit the child is killed and then waited for without WNOHANG, so that no
        // zombie stays behind.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A child ended by a signal has no exit status; it yields -1, so a crash is not taken for an
    // exit with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstallerLaunch, InstallsTheProductAndExits) {
    hoist::test::TempDir root;
    hoist::test::ProductServer server;
    hoist::test::ProductRelease product;
    // The process id keeps the identifier apart from those of parallel test runs, since the search
    // for the running product below goes by identifier through the whole system.
    product.identifier = "com.hoist.pipelinelaunch.p" + std::to_string(::getpid());
    std::string zip = hoist::test::zipProduct(product, root.path() + "/stage");
    server.put("/cdn/HoistDemo.zip", {zip});
    server.put("/cdn/HoistDemo.zip.md5", {hoist::test::sideFileFor(zip, "HoistDemo-2.0.1.zip")});
    server.put("/config/install.json", {R"({"installConfig": {"install_B_ratio": 0}})"});

    // A copy of the installer bundle with this test's configuration and identifier.
    const std::string bundle = root.path() + "/hoist.app";
    fs::copy(PIPELINE_TEST_BUNDLE, bundle, fs::copy_options::recursive);
    // copy_file throws if the target exists, so the test bundle has to come without an executable
    // but with its Contents/MacOS folder.
    fs::copy_file(HOIST_EXECUTABLE, bundle + "/Contents/MacOS/hoist");
    auto info = platform::readPlistDictionary(bundle + "/Contents/Info.plist");
    ASSERT_TRUE(info);
    (*info)["CFBundleIdentifier"] = product.identifier + ".installer";
    ASSERT_TRUE(platform::writePlistXmlAtomically(bundle + "/Contents/Info.plist", *info));
    // The Intel and M1 keys hold the same addresses, so the processor makes no difference. This
    // test puts the archive under /cdn/ only.
    platform::PlistDictionary config = {{"productID", "pipelaunch"},
                                        {"productGUID", "{5c1d7a0e-3f7e-4c52-9d2b-8f3f1f0a0001}"},
                                        {"isGA", true},
                                        {"product", "Hoist Demo"},
                                        {"BundleId", product.identifier},
                                        {"inteldownloadcdn", server.url("/cdn/HoistDemo.zip")},
                                        {"inteldownload", server.url("/dl/HoistDemo.zip")},
                                        {"M1downloadcdn", server.url("/cdn/HoistDemo.zip")},
                                        {"M1download", server.url("/dl/HoistDemo.zip")},
                                        {"WebConfig", server.url("/config/install.json")}};
    // Despite its .txt ending, init.txt is a property list in XML form.
    ASSERT_TRUE(platform::writePlistXmlAtomically(bundle + "/Contents/Resources/init.txt", config));
    const std::string applications = root.path() + "/Applications";
    fs::create_directories(applications);

    pid_t pid = spawnWith(
        bundle + "/Contents/MacOS/hoist",
        {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + root.path() + "/data",
         "XDG_CONFIG_HOME=" + root.path() + "/config", "HOIST_APPLICATIONS_DIR=" + applications,
         "TALLY_STAND_IN_RECORD=" + root.file("record"), "HOIST_DEMO_LINGER=30"});
    // Has to stop the test here: with -1, waitForExit would wait for any child, and its kill would
    // signal every process the user may signal.
    ASSERT_GT(pid, 0);
    int status = waitForExit(pid, std::chrono::seconds(60));
    std::string log =
        platform::readWholeFile(root.path() + "/data/hoist/onlineInstall.log").value_or("(no log)");
    // An expectation rather than an assertion, so that after a wrong status the code below still
    // ends a product that was started.
    EXPECT_EQ(status, 0) << log;

    auto running = platform::RunningApplications::system().withBundleIdentifier(product.identifier);
    EXPECT_EQ(running.size(), 1u) << "the installed product runs on";
    for (const auto &app : running) {
        EXPECT_EQ(fs::path(app.bundlePath), fs::path(applications + "/Hoist Demo.app"));
        ::kill(app.pid, SIGTERM);
    }
    EXPECT_FALSE(fs::exists(root.path() + "/data/hoist/HoistDemo.zip"));
    for (const char *line : {"install_B_ratio:0", "begin install", "compare md5 Failed:0",
                             "Installed APP is now running"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    std::string record = platform::readWholeFile(root.file("record")).value_or("");
    // Each text is searched for on its own, so this checks that the events were recorded, not
    // their order.
    for (const char *event : {"launch_1st", "clickinstall_1st", "downloadsuccessed_1st",
                              "launchedinstallapp_1st\tofficialsuccessed", "quit_1st", "close"}) {
        EXPECT_NE(record.find(event), std::string::npos) << event << "\n" << record;
    }
}

}  // namespace
