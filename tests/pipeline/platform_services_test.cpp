// Tasks (argument vectors, one pipe for both streams, exit status) and the administrator
// shell (command line, quoting, failure messages).

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/core/admin_shell.h"
#include "platform/core/task.h"

namespace {

// Texts that a shell would split, expand or treat as syntax, plus "-n", which looks like an
// option. They serve two tests: passed straight to a program, and passed through shellQuote() and
// a real shell.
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
    EXPECT_FALSE(r.succeeded());
    // Searching for each line, instead of comparing the whole output, leaves the order of the two
    // streams open.
    EXPECT_NE(r.output.find("out\n"), std::string::npos);
    EXPECT_NE(r.output.find("err\n"), std::string::npos);
}

TEST(Task, ArgumentsArriveUnchanged) {
    for (const std::string &text : kAwkwardTexts) {
        // The text is an argument of its own and not the format, so printf does not interpret its
        // backslashes or percent signs. "%s" adds no newline, which allows an exact comparison.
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
    // 3,000,000 zero bytes from head plus the five of "done\n". The zero bytes also show that the
    // output is not cut at the first NUL.
    EXPECT_EQ(r.output.size(), 3000005u);
}

TEST(Task, StandardInputIsEmpty) {
    // Without arguments cat copies its standard input until end of file, so it finishes only if
    // that input ends at once. An inherited terminal would leave the test hanging.
    platform::TaskResult r = platform::runTask("/bin/cat", {});
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "");
}

// Separates two kinds of failure: a program that never started, which gives started false and an
// error naming the path, and one that started and was then ended by a signal.
TEST(Task, ReportsWhatCannotStartAndSignals) {
    platform::TaskResult missing = platform::runTask("/nonexistent/tool", {"x"});
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("/nonexistent/tool"), std::string::npos);

    // $$ is the shell's own process number, so the shell ends itself.
    platform::TaskResult killed = platform::runTask("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_FALSE(killed.succeeded());
}

// Records what the administrator shell would run, and answers as told.
class RecordingRunner : public platform::TaskRunner {
  public:
    // Starts no process. Each call overwrites program and arguments, so a test sees the last call
    // only.
    platform::TaskResult run(const std::string &path,
                             const std::vector<std::string> &args) override {
        program = path;
        arguments = args;
        return answer;
    }
    std::string program;
    std::vector<std::string> arguments;
    // Returned unchanged from run() until the test sets it again.
    platform::TaskResult answer;
};

TEST(AdminShell, RunsTheTextUnderShOrPkexec) {
    // The second argument says whether the process is already root; if not, pkexec goes in front.
    // The command text stays one element in both forms, so its quotes are read once, by the sh
    // behind -c.
    EXPECT_EQ(platform::SystemAdminShell::commandFor("rm -rf 'a b'", true),
              (std::vector<std::string>{"/bin/sh", "-c", "rm -rf 'a b'"}));
    EXPECT_EQ(platform::SystemAdminShell::commandFor("rm -rf 'a b'", false),
              (std::vector<std::string>{"/usr/bin/pkexec", "/bin/sh", "-c", "rm -rf 'a b'"}));

    RecordingRunner runner;
    runner.answer.started = true;
    runner.answer.exitStatus = 0;
    platform::SystemAdminShell shell(&runner);
    EXPECT_TRUE(shell.run("true").succeeded);
    // Uses the same root check for the expected value, so the test holds for root and for an
    // ordinary user.
    std::vector<std::string> expected =
        platform::SystemAdminShell::commandFor("true", ::geteuid() == 0);
    EXPECT_EQ(runner.program, expected.front());
    // The first element of the vector is the program, and the rest are its arguments.
    EXPECT_EQ(runner.arguments, std::vector<std::string>(expected.begin() + 1, expected.end()));
}

// Shows which text becomes the message: the command's output without its final newline, the exit
// status if there was no output, and the runner's error if the program did not start.
TEST(AdminShell, FailureMessages) {
    RecordingRunner runner;
    platform::SystemAdminShell shell(&runner);

    runner.answer = {};
    runner.answer.started = true;
    runner.answer.exitStatus = 126;
    runner.answer.output = "Error executing command as another user: Not authorized\n";
    platform::AdminShellResult refused = shell.run("x");
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.message, "Error executing command as another user: Not authorized");

    // started is still true from the step above; only the output and the status change.
    runner.answer.output = "";
    runner.answer.exitStatus = 2;
    EXPECT_EQ(shell.run("x").message, "The command exited with status 2.");

    runner.answer = {};
    runner.answer.error = "/usr/bin/pkexec: No such file or directory";
    EXPECT_EQ(shell.run("x").message, "/usr/bin/pkexec: No such file or directory");
}

TEST(ShellQuote, EveryTextReadsBackUnchanged) {
    EXPECT_EQ(platform::shellQuote("a b"), "'a b'");
    // A single quote cannot stand inside single quotes, so the quoted part is closed, an escaped
    // quote added and a new part opened: 'it' then \' then 's'.
    EXPECT_EQ(platform::shellQuote("it's"), "'it'\\''s'");
    for (const std::string &text : kAwkwardTexts) {
        // The shell has to undo the quoting and hand printf the original text, newline included.
        platform::TaskResult r =
            platform::runTask("/bin/sh", {"-c", "printf %s " + platform::shellQuote(text)});
        EXPECT_TRUE(r.succeeded()) << text;
        EXPECT_EQ(r.output, text);
    }
}

TEST(ShellQuote, TheSystemShellRunsQuotedTextAsRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "without root the system shell asks polkit for a password";
    }
    platform::SystemAdminShell shell;
    platform::AdminShellResult ok = shell.run("printf %s " + platform::shellQuote("$x 'y'"));
    EXPECT_TRUE(ok.succeeded);
    // The text on the error stream takes precedence over the status: the message is "broken", not
    // a line about status 4.
    platform::AdminShellResult failed = shell.run("echo broken >&2; exit 4");
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.message, "broken");
}

}  // namespace
