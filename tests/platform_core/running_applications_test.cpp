// Which processes count as a running bundle: its executable, a script it runs through an
// interpreter, or its working folder inside the bundle, and only this user's processes.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/running_applications.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A child process, ended when the test ends.
class Child {
  public:
    // The folder is entered in the child, so the test's own working folder stays as it was. A
    // child that can't become its program leaves through _exit, which skips the exit handlers and
    // buffers copied from the test. The constructor returns right after the fork, so the new
    // program may not be running yet.
    Child(const std::vector<std::string> &argv, const std::string &folder) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            std::vector<char *> args;
            for (const std::string &arg : argv)
                args.push_back(const_cast<char *>(arg.c_str()));
            // execv finds the end of the argument list by this null pointer.
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// Whether the child has become the program it was started as (its command line names `last`).
bool started(pid_t pid, const std::string &last, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The command line is read at least once, even with a limit of zero.
    do {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
        // setpriv's own command line also ends in the awaited argument: while it is still
        // switching users, "61" or the script's path is already there. Without the second
        // condition the wait could end before the user has changed.
        if (text.find(last) != std::string::npos && text.find("setpriv") == std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Polls the system's list until the pid shows up under the identifier. The body runs before the
// time is looked at, so a limit of 0 seconds means exactly one look.
bool foundWithin(const std::string &identifier, pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        for (const auto &app :
             platform::RunningApplications::system().withBundleIdentifier(identifier)) {
            if (app.pid == pid)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

TEST(RunningApplications, AWrapperScriptItsWorkingFolderAndOnlyOurOwnProcessesCount) {
    hoist::test::TempDir dir(hoist::test::TempDir::Reach::Others);  // nobody runs one script
    const std::string bundle = dir.file("Wrapped Product.app");
    // The test's pid in the identifier keeps two runs at the same time from finding each other's
    // processes.
    const std::string identifier = "com.hoist.test.wrapped" + std::to_string(::getpid());
    fs::create_directories(bundle + "/Contents/MacOS");
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>"
        << identifier << "</string></dict></plist>";
    const std::string script = bundle + "/Contents/MacOS/run";
    // The loop keeps the script alive until its Child is destroyed.
    std::ofstream(script) << "#!/bin/sh\nwhile :; do sleep 1; done\n";
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                fs::perms::group_exec | fs::perms::others_exec);
    // User 65534 has to get through this folder to reach the script.
    fs::permissions(dir.path(), fs::perms::all);

    // Linux starts a "#!/bin/sh" file as /bin/sh with the script's path, so the first and fourth
    // cases have the same command line, yet just the first may count.
    struct Case {
        const char *name;
        std::vector<std::string> argv;
        std::string folder;
        bool counts;
    } cases[] = {
        {"a script started as the bundle's executable", {script}, dir.path(), true},
        {"a process working inside the bundle", {"/bin/sleep", "60"}, bundle + "/Contents", true},
        {"a process elsewhere", {"/bin/sleep", "60"}, dir.path(), false},
        {"a tool that names the bundle's executable", {"/bin/sh", script}, dir.path(), false},
        {"another user's process working inside the bundle",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sleep",
          "61"},
         bundle + "/Contents",
         false},
        {"another user's script",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
          script},
         dir.path(),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Child child(c.argv, c.folder);
        if (c.counts) {
            EXPECT_TRUE(foundWithin(identifier, child.pid(), std::chrono::seconds(10)));
        } else {
            // A process that hasn't started yet would be absent from the list for the wrong
            // reason. The negative cases therefore wait for the final program and then look once,
            // while the positive ones can simply poll.
            ASSERT_TRUE(started(child.pid(), c.argv.back(), std::chrono::seconds(10)));
            EXPECT_FALSE(foundWithin(identifier, child.pid(), std::chrono::seconds(0)));
        }
    }
}

}  // namespace
