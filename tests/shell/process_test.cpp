// The real hoist executable as a child process: the log file replaced at each launch and
// holding both streams, the launch events through the bundle's own libTally.so (the recording
// stand-in), and the running-applications scan finding the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/files.h"
#include "platform/core/running_applications.h"
#include "tests/shell/child_spawn.h"
#include "tests/support/temp_dir.h"

#if defined(__x86_64__)
#define HOIST_TEST_X86_64 true
#else
#define HOIST_TEST_X86_64 false
#endif

namespace hoist::test {
namespace {

std::string slurp(const std::string &path) {
    return platform::readWholeFile(path).value_or("");
}

class Child {
  public:
    Child(const std::string &bundle, const std::vector<std::string> &env) {
        std::vector<std::string> envStrings = childEnvironment(env);
        std::vector<char *> envp = cStringArray(envStrings);
        std::string exe = bundle + "/Contents/MacOS/hoist";
        char *argv[] = {exe.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        started_ = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    void stop() {
        if (!started_)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        started_ = false;
    }

  private:
    pid_t pid_ = 0;
    bool started_ = false;
};

// Waits until `predicate` holds, for at most 20 seconds.
template <class P>
bool eventually(P predicate) {
    for (int i = 0; i < 400; ++i) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<std::string> eventActions(const std::string &record) {
    std::vector<std::string> actions;
    std::stringstream lines(slurp(record));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("event\t", 0) != 0)
            continue;
        std::stringstream fields(line);
        std::string kind, category, action;
        std::getline(fields, kind, '\t');
        std::getline(fields, category, '\t');
        std::getline(fields, action, '\t');
        actions.push_back(action);
    }
    return actions;
}

struct Session {
    TempDir home;
    std::string record = home.file("record.txt");
    std::string log = home.path() + "/data/hoist/onlineInstall.log";
    std::vector<std::string> env() const {
        return {"XDG_DATA_HOME=" + home.path() + "/data",
                "XDG_CONFIG_HOME=" + home.path() + "/config", "TALLY_STAND_IN_RECORD=" + record,
                "HOIST_APPLICATIONS_DIR=" + home.path() + "/Applications",
                "QT_QPA_PLATFORM=offscreen"};
    }
    bool launched() const { return slurp(record).find("\tinitialized") != std::string::npos; }
};

TEST(ShellProcess, LaunchesLogAndSendTheirEventsAcrossTwoRuns) {
    Session s;
    platform::createDirectories(s.home.path() + "/data/hoist");
    s.home.write("data/hoist/onlineInstall.log", "a line of an earlier launch\n");
    {
        Child child(SHELL_TEST_BUNDLE, s.env());
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(eventually([&] { return s.launched(); })) << slurp(s.record);
        ASSERT_TRUE(eventually([&] {
            return slurp(s.log).find("tally stand-in: event\tdownloadbehavior\tinitialized") !=
                   std::string::npos;
        }));
        // This copy shows up among the running applications of its identifier.
        const auto running =
            platform::RunningApplications::system().withBundleIdentifier(HOIST_BUNDLE_IDENTIFIER);
        bool found = false;
        for (const auto &app : running)
            found |= app.pid == child.pid() && app.bundlePath == SHELL_TEST_BUNDLE;
        EXPECT_TRUE(found);
    }
    std::string log = slurp(s.log);
    EXPECT_EQ(log.find("earlier launch"), std::string::npos);  // the old file was replaced
    EXPECT_NE(log.find("CusCoreEventEx nsAction:initialized label:"), std::string::npos);  // stderr
    EXPECT_NE(log.find("tally stand-in: event"), std::string::npos);                       // stdout
    EXPECT_EQ(log.find("nsAction:launch"), std::string::npos);  // written before the redirection
    auto first = eventActions(s.record);
    // The launch's own events; the install run the launch starts follows them.
    first.resize(std::min<size_t>(first.size(), 6));
    std::erase(first, "modelidentifier_1st");  // only on machines that name their model
    const std::string family = sizeof(void *) == 8 && HOIST_TEST_X86_64 ? "intel_1st" : "M1_1st";
    first.resize(std::min<size_t>(first.size(), 5));
    EXPECT_EQ(first, (std::vector<std::string>{"newuser", "launch_1st", family, "systemversion_1st",
                                               "initialized_1st"}));

    std::ofstream(s.record, std::ios::trunc);
    {
        Child child(SHELL_TEST_BUNDLE, s.env());
        ASSERT_TRUE(eventually([&] { return s.launched(); }));
    }
    const auto second = eventActions(s.record);
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second[0], "launch");  // no newuser, no first-time suffix
    EXPECT_NE(slurp(s.log).find("initialized"), std::string::npos);
}

mode_t modeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What a launch leaves for the user alone, whatever the umask: the support folder and the log
// in it, the user-defaults file (the persistent markers).
TEST(ShellProcess, TheSupportFolderLogAndDefaultsAreTheUsersAlone) {
    Session s;
    {
        Child child(SHELL_TEST_BUNDLE, s.env());
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(eventually([&] { return s.launched() && platform::pathExists(s.log); }));
    }
    EXPECT_EQ(modeOf(s.home.path() + "/data"), 0700);
    EXPECT_EQ(modeOf(s.home.path() + "/data/hoist"), 0700);
    EXPECT_EQ(modeOf(s.log), 0600);
    EXPECT_EQ(modeOf(s.home.path() + "/config"), 0700);
    EXPECT_EQ(modeOf(s.home.path() + "/config/" HOIST_BUNDLE_IDENTIFIER ".plist"), 0600);
}

}  // namespace
}  // namespace hoist::test
