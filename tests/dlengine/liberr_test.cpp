// liberr in child processes: colour only on a terminal, the system error text only with an
// error number, the 4096-byte cut, debug filtering, and the terminal colour on signals.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/dlengine/dl_fixture.h"

namespace hoist::test {
namespace {

// Runs a helper program in child processes and compares the exact bytes it writes to standard
// error and the way it ends. The same arguments can go to a pseudo-terminal or a pipe, which shows
// the output with and without colour. Both ways read until the output ends and only then collect
// the exit status, so a child cannot block on output that nobody reads. PtyChild keeps starting
// and finishing apart, so that a test can stop and continue the child in between.
const std::string RED = "\x1b[31m";
const std::string OFF = "\x1b[0m";

// The pointers refer to the strings in args, which must therefore outlive the returned vector.
// execv needs the null at the end.
std::vector<const char *> child_argv(const std::vector<std::string> &args) {
    std::vector<const char *> argv{LIBERR_CHILD};
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    return argv;
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {  // EIO on the pty master once the child has closed its side
            return out;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

struct ChildRun {
    std::string output;
    int status = 0;
};

// Starts the helper with its terminal on a pseudo-terminal (raw, so line feeds stay as they
// are); between start and wait the test may signal it.
class PtyChild {
  public:
    explicit PtyChild(const std::vector<std::string> &args) {
        termios raw{};
        cfmakeraw(&raw);
        auto argv = child_argv(args);
        pid_ = forkpty(&master_, nullptr, &raw, nullptr);
        if (pid_ == 0) {
            execv(LIBERR_CHILD, const_cast<char *const *>(argv.data()));
            // Reached only when execv fails. _exit skips the exit handlers and buffered output
            // copied from the test process, and 127 makes the status check fail.
            _exit(127);
        }
    }
    ~PtyChild() {
        if (master_ >= 0) {
            close(master_);
        }
    }
    pid_t pid() const { return pid_; }
    // Reads what the child has written so far, waiting up to a second for the first bytes.
    std::string read_some() {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(master_, &set);
        timeval tv{1, 0};
        char buf[256];
        // Waiting with a time limit lets a silent child give an empty string instead of blocking
        // the test in read.
        if (select(master_ + 1, &set, nullptr, nullptr, &tv) <= 0) {
            return "";
        }
        ssize_t n = read(master_, buf, sizeof(buf));
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    // Reads until the child's side of the terminal is closed, so a stopped child must be continued
    // first or this never returns.
    ChildRun finish() {
        ChildRun run;
        run.output = read_all(master_);
        waitpid(pid_, &run.status, 0);
        return run;
    }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
};

ChildRun run_on_pty(const std::vector<std::string> &args) {
    return PtyChild(args).finish();
}

ChildRun run_on_pipe(const std::vector<std::string> &args) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    auto argv = child_argv(args);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        execv(LIBERR_CHILD, const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    // While the parent holds its own copy of the write end, read_all would never see the end of
    // the output.
    close(fds[1]);
    ChildRun run;
    run.output = read_all(fds[0]);
    close(fds[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

// Error number 2 adds the system text after a colon and 0 adds nothing. Information reports stay
// uncoloured and ignore the ENOENT that the helper sets. At debug level 2 the helper's calls for 1
// and 2 are printed and the one for 3 is dropped.
TEST(Liberr, ReportsOnATerminalAndElsewhere) {
    struct Case {
        std::vector<std::string> args;
        std::string on_pty;  // the exit clean-up adds one more colour off on a terminal
        std::string on_pipe;
    } cases[] = {
        {{"error", "open target", "2"},
         RED + "open target: No such file or directory\n" + OFF + OFF,
         "open target: No such file or directory\n"},
        {{"error", "memccpy", "0"}, RED + "memccpy\n" + OFF + OFF, "memccpy\n"},
        {{"info", "failed to download from url: x"},
         "failed to download from url: x\n" + OFF,
         "failed to download from url: x\n"},
        {{"debug", "0"}, OFF, ""},
        {{"debug", "2"}, "debug 1\ndebug 2\n" + OFF, "debug 1\ndebug 2\n"},
    };
    for (const Case &c : cases) {
        ChildRun pty = run_on_pty(c.args);
        EXPECT_EQ(pty.output, c.on_pty) << c.args[0];
        EXPECT_TRUE(WIFEXITED(pty.status) && WEXITSTATUS(pty.status) == 0) << c.args[0];
        ChildRun pipe = run_on_pipe(c.args);
        EXPECT_EQ(pipe.output, c.on_pipe) << c.args[0];
    }
}

TEST(Liberr, OverlongReportIsCutAndStillEndsItsLineAndColour) {
    ChildRun run = run_on_pty({"long"});
    ASSERT_GE(run.output.size(), 2 * OFF.size());
    std::string report = run.output.substr(0, run.output.size() - OFF.size());  // exit clean-up
    // One byte of the 4096 goes to the NUL. Of the other 4095, the colour codes take 5 + 4 and the
    // line feed 1, which leaves 4085 for the text; without colour 4094 remain.
    EXPECT_EQ(report.size(), 4095u);
    EXPECT_EQ(report.substr(0, RED.size()), RED);
    EXPECT_EQ(report.substr(report.size() - 1 - OFF.size()), "\n" + OFF);

    ChildRun plain = run_on_pipe({"long"});
    EXPECT_EQ(plain.output, std::string(4094, 'L') + "\n");
}

TEST(Liberr, TerminalTestedOnceAtLoadSoARedirectedLogIsStillColoured) {
    TempDir dir;
    std::string log = dir.file("onlineInstall.log");
    run_on_pty({"redirect", log});
    // The exit clean-up also writes to the redirected descriptor, so the second colour off ends up
    // in the log too.
    EXPECT_EQ(read_file(log), RED + "into the log\n" + OFF + OFF);
}

TEST(Liberr, InterruptRestoresTheColourAndEndsWithTheDefaultAction) {
    ChildRun run = run_on_pty({"sigint"});
    // A single colour off: a process ended by the signal does not go through the exit clean-up.
    EXPECT_EQ(run.output, OFF);
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGINT);
}

TEST(Liberr, StopTurnsTheColourOffAndContinueTurnsItRedAgain) {
    PtyChild child({"tstp"});
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child as well, so SIGCONT is not sent before
    // the stop has taken effect.
    ASSERT_EQ(waitpid(child.pid(), &status, WUNTRACED), child.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(child.read_some(), OFF);
    kill(child.pid(), SIGCONT);
    ChildRun run = child.finish();
    // An information report has no colour of its own, so the red comes from the continue handling
    // and the last colour off from the exit clean-up.
    EXPECT_EQ(run.output, RED + "continued\n" + OFF);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
}

}  // namespace
}  // namespace hoist::test
