// Tasks (argument vectors, one pipe for both streams, exit status) and the administrator
// shell (command line, quoting, failure messages).

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/core/admin_command.h"
#include "platform/core/task.h"

namespace {

// Each text would change if a shell, or an option parser, got to read it: quotes, expansions,
// globs, a line break and a leading dash.
const std::vector<std::string> kAwkwardTexts = {
    "plain",
    "with space",
    "it's",
    "say \"hi\"",
    "$HOME and $(id)",
    "back\\slash",
    "`tick`",
    "new\nline",
    "'",
    "''",
    "*?[a]",
    "-n",
    "tab\there; rm -rf /",
};

TEST(Task, CollectsBothStreamsAndTheExitStatus) {
    platform::TaskResult r = platform::runTask("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.signal, 0);
    // Having started is not enough for success: the nonzero status 3 makes succeeded() false while
    // the output is still delivered.
    EXPECT_FALSE(r.succeeded());
    EXPECT_NE(r.output.find("out\n"), std::string::npos);
    EXPECT_NE(r.output.find("err\n"), std::string::npos);
}

TEST(Task, ArgumentsArriveUnchanged) {
    for (const std::string &text : kAwkwardTexts) {
        // printf with "%s" writes its argument and adds no newline, so the output must equal the
        // text byte for byte. Quoting or expansion on the way would show up as a difference.
        platform::TaskResult r = platform::runTask("/usr/bin/printf", {"%s", text});
        EXPECT_TRUE(r.succeeded()) << text;
        EXPECT_EQ(r.output, text);
    }
}

TEST(Task, ReadsWhileTheChildRuns) {
    // Far more than a pipe holds: the child would block for ever if nobody read.
    platform::TaskResult r =
        platform::runTask("/bin/sh", {"-c", "head -c 3000000 /dev/zero; echo done >&2"});
    EXPECT_TRUE(r.succeeded());
    // 3000000 zero bytes plus the five of "done\n" make 3000005, so zero bytes must not cut the
    // output short either.
    EXPECT_EQ(r.output.size(), 3000005u);
}

TEST(Task, StandardInputIsEmpty) {
    // cat without arguments copies its input until end of file, so it returns at once only if the
    // child does not inherit an open terminal or pipe.
    platform::TaskResult r = platform::runTask("/bin/cat", {});
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "");
}

TEST(Task, ReportsWhatCannotStartAndSignals) {
    platform::TaskResult missing = platform::runTask("/nonexistent/tool", {"x"});
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("/nonexistent/tool"), std::string::npos);

    // "$$" is the shell's own process number, so the signal ends the very child that runTask waits
    // for.
    platform::TaskResult killed = platform::runTask("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_FALSE(killed.succeeded());
}

// Records what the administrator command would run, and answers as told.
class RecordingRunner : public platform::TaskRunner {
  public:
    // Registers itself as the runner for the whole process. The destructor unregisters it, so that
    // no pointer to a dead object stays behind for later tests.
    explicit RecordingRunner() { platform::setTaskRunner(this); }
    ~RecordingRunner() override { platform::setTaskRunner(nullptr); }
    platform::TaskResult run(const std::string &path,
                             const std::vector<std::string> &args) override {
        program = path;
        arguments = args;
        return answer;
    }
    std::string program;
    std::vector<std::string> arguments;
    platform::TaskResult answer;
};

// The arguments reach the program as they are, through pkexec unless this process is root.
TEST(AdminCommand, RunsTheProgramWithItsArgumentsUnderPkexec) {
    // The last argument says whether the process is already root. The text with quotes and a
    // dollar sign must come out unquoted, since it travels as an argument vector and not as a
    // shell line.
    EXPECT_EQ(platform::SystemAdminCommand::commandFor("/b/helper", {"--x", "a 'b' $c"}, true),
              (std::vector<std::string>{"/b/helper", "--x", "a 'b' $c"}));
    EXPECT_EQ(platform::SystemAdminCommand::commandFor("/b/helper", {"--x", "a 'b' $c"}, false),
              (std::vector<std::string>{"/usr/bin/pkexec", "/b/helper", "--x", "a 'b' $c"}));

    RecordingRunner runner;
    runner.answer.started = true;
    runner.answer.exitStatus = 3;
    // The trailing newline is there to be dropped: the result below must read "refused" without
    // it.
    runner.answer.output = "refused\n";
    platform::SystemAdminCommand command;
    platform::AdminCommandResult result = command.run("/b/helper", {"--x"});
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.output, "refused");
    // Built from the actual user, so the test holds both for root and for an ordinary account,
    // where pkexec becomes the program and the helper its first argument.
    std::vector<std::string> expected =
        platform::SystemAdminCommand::commandFor("/b/helper", {"--x"}, ::geteuid() == 0);
    EXPECT_EQ(runner.program, expected.front());
    EXPECT_EQ(runner.arguments, std::vector<std::string>(expected.begin() + 1, expected.end()));
}

// The command's own output comes first as the message. Without output, status 126 or 127 from
// pkexec gets a fixed text, and a direct run reports its status, as with 2. A program that never
// started yields the task's error.
TEST(AdminCommand, FailureMessages) {
    struct Case {
        platform::TaskResult result;
        bool throughPkexec;
        const char *message;
    } cases[] = {
        {{true, 126, 0, "Error executing command as another user: Not authorized\n", ""},
         true,
         "Error executing command as another user: Not authorized"},
        {{true, 126, 0, "", ""}, true, "Request dismissed"},
        {{true, 127, 0, "", ""}, true, "Not authorized"},
        {{true, 2, 0, "", ""}, false, "The command exited with status 2."},
        {{false, -1, 0, "", "/usr/bin/pkexec: No such file or directory"},
         true,
         "/usr/bin/pkexec: No such file or directory"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::adminFailureMessage(c.result, c.throughPkexec), c.message);
    }
}

}  // namespace
