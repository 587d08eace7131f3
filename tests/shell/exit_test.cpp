// The exit path with threads still sending: the host process (exit_race_host) runs senders
// through the controller's wrappers and exits through delayExitAPP at a different moment each
// time. Every run must end with status 0 (a sanitizer report changes it) and the library closed
// once. The library itself drops an event that meets its close (tests/telemetry runs that
// against the real one); what the bridge adds is that hoist calls nothing but events after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/files.h"
#include "tests/shell/child_spawn.h"
#include "tests/support/temp_dir.h"

namespace hoist::test {
namespace {

struct Outcome {
    bool started = false;
    bool ended = false;  // within the time limit
    int status = 0;
};

// Runs the host with its standard error in `errPath` and waits up to 60 seconds for it.
Outcome runHost(const std::vector<std::string> &args, const std::vector<std::string> &env,
                const std::string &errPath) {
    std::vector<std::string> envStrings = childEnvironment(env);
    std::vector<char *> envp = cStringArray(envStrings);
    std::vector<std::string> argStrings = args;
    std::vector<char *> argv = cStringArray(argStrings);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome outcome;
    outcome.started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!outcome.started)
        return outcome;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        if (waitpid(pid, &outcome.status, WNOHANG) == pid) {
            outcome.ended = true;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &outcome.status, 0);
    return outcome;
}

std::vector<std::string> lines(const std::string &path) {
    std::vector<std::string> out;
    std::stringstream in(platform::readWholeFile(path).value_or(""));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(ShellExit, ThreadsStillSendingWhenTheExitComesNeitherCrashNorReachAClosedLibrary) {
    // Pauses between "quit" and the exit, in microseconds: the close lands at different
    // moments of the senders' calls.
    const int pauses[] = {0, 0, 10, 50, 100, 250, 500, 1000, 2000, 5000};
    for (int round = 0; round < 20; ++round) {
        const int pause = pauses[round % std::size(pauses)];
        SCOPED_TRACE("round " + std::to_string(round) + ", pause " + std::to_string(pause));
        TempDir home;
        const std::string record = home.file("record.txt");
        const std::string err = home.file("stderr.txt");
        Outcome outcome =
            runHost({EXIT_RACE_HOST, SHELL_TEST_BUNDLE, std::to_string(pause), "4"},
                    {"XDG_CONFIG_HOME=" + home.path() + "/config",
                     "XDG_DATA_HOME=" + home.path() + "/data", "TALLY_STAND_IN_RECORD=" + record},
                    err);
        ASSERT_TRUE(outcome.started);
        ASSERT_TRUE(outcome.ended) << "the exit waited for the senders";
        const std::string errText = platform::readWholeFile(err).value_or("");
        ASSERT_TRUE(WIFEXITED(outcome.status))
            << "signal " << WTERMSIG(outcome.status) << "\n"
            << errText.substr(errText.size() > 4000 ? errText.size() - 4000 : 0);
        ASSERT_EQ(WEXITSTATUS(outcome.status), 0)
            << errText.substr(errText.size() > 4000 ? errText.size() - 4000 : 0);
        for (const char *report :
             {"static destructors ran", "ThreadSanitizer", "AddressSanitizer", "runtime error"})
            EXPECT_EQ(errText.find(report), std::string::npos) << report;

        const std::vector<std::string> recorded = lines(record);
        ASSERT_FALSE(recorded.empty());
        size_t closes = 0, quits = 0, events = 0;
        for (const std::string &line : recorded) {
            if (closes != 0) {
                EXPECT_EQ(line.rfind("event\t", 0), 0u) << "after the close: " << line;
            }
            closes += line.rfind("close", 0) == 0 ? 1 : 0;
            quits += line.find("\tquit") != std::string::npos ? 1 : 0;
            events += line.rfind("event\t", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(closes, 1u);
        EXPECT_EQ(quits, 1u);
        EXPECT_GT(events, 4u);
    }
}

}  // namespace
}  // namespace hoist::test
