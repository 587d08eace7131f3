// hoist-fetch as a command-line user meets it: options, exit status by the class of failure,
// digest checks, one line per message, and nothing drawn when its output is not a terminal.
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "tests/dlengine/dl_session_fixture.h"

namespace hoist::test {
namespace {

// Starts the real hoist-fetch program in a child process and checks its exit status and its text.
// run_fetch collects both output streams through one pipe, so the program never sees a terminal,
// and expect_whole_lines then checks the shape of the text. The statuses tell failures apart: 2
// for usage, 3 for a refused connection, 4 for an HTTP error and 6 for a digest that does not
// match.
struct FetchRun {
    int status = -1;     // exit status, -1 when a signal ended it
    std::string output;  // standard output and error together
};

FetchRun run_fetch(const std::vector<std::string> &args) {
    int pipe_fds[2];
    FetchRun run;
    if (pipe(pipe_fds) != 0) {
        // Status stays -1, which no test expects, so a missing pipe fails the test.
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        std::vector<char *> argv{const_cast<char *>(HOIST_FETCH)};
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(HOIST_FETCH, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and no test expects 127.
        _exit(127);
    }
    // The parent must close its write end, or read would never report the end of the output and
    // the loop below would hang.
    close(pipe_fds[1]);
    char buf[4096];
    ssize_t n = 0;
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, and
    // waitpid would then never return.
    while ((n = read(pipe_fds[0], buf, sizeof(buf))) > 0) {
        run.output.append(buf, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string hex_digest(const std::string &bytes, const char *algorithm) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_get_digestbyname(algorithm), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
        // The zero padding keeps two digits for each byte, 0x0a becoming "0a", so an MD5 has 32
        // characters and a SHA-256 has 64.
        snprintf(two, sizeof(two), "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Every message ends its line: no text runs into the next one.
void expect_whole_lines(const std::string &output) {
    // Empty output is accepted because a quiet run prints nothing; the test for it also keeps
    // back() from being called on an empty string.
    EXPECT_TRUE(output.empty() || output.back() == '\n') << output;
    EXPECT_EQ(output.find('\r'), std::string::npos) << output;  // no progress drawn
}

TEST(HoistFetchCli, HelpAndVersionAreNotUrls) {
    for (const char *arg : {"--help", "-h", "--version", "-V"}) {
        FetchRun run = run_fetch({arg});
        EXPECT_EQ(run.status, 0) << arg;
        // Not taken for a URL: no download was tried.
        EXPECT_EQ(run.output.find("failed to download"), std::string::npos) << arg << run.output;
        EXPECT_EQ(run.output.find("hoist-fetch: result"), std::string::npos) << arg << run.output;
        EXPECT_NE(run.output.find("hoist-fetch"), std::string::npos) << arg;
        expect_whole_lines(run.output);
    }
}

TEST(HoistFetchCli, UsageMistakesExitWithTwoAndOneLine) {
    // Most cases carry a URL whose connection is refused. If the mistake were overlooked, the
    // download would be tried and end with 3 instead of 2. The digests fail in different ways:
    // "abc" is too short, while 64 times 'g' has the right length but is not hexadecimal.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus", "http://127.0.0.1:1/x"},
        {"--parts", "0", "http://127.0.0.1:1/x"},
        {"-n"},
        {"--md5", "abc", "-o", "x", "http://127.0.0.1:1/x"},
        {"--sha256", std::string(64, 'g'), "-o", "x", "http://127.0.0.1:1/x"},
        {"--md5", std::string(32, 'a'), "http://127.0.0.1:1/x"},  // nothing named to check
        {"a", "b", "1", "extra"},
    };
    for (const auto &args : cases) {
        FetchRun run = run_fetch(args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        expect_whole_lines(run.output);
    }
}

TEST_F(DlSession, HoistFetchExitsByTheClassOfTheFailure) {
    serve(random_bytes(100000));
    const std::string md5 = hex_digest(content, "md5");
    const std::string sha = hex_digest(content, "sha256");
    struct Case {
        const char *what;
        FaultOptions options;
        std::vector<std::string> extra;
        int status;
        const char *says;
    };
    FaultOptions missing;
    missing.status = 404;
    // The wrong digests are well formed, so they pass the option check and fail only against the
    // downloaded bytes, with 6 and not 2.
    const Case cases[] = {
        {"done", {}, {"--md5", md5, "--sha256", sha}, 0, "result 0: "},
        {"done quietly", {}, {"-q"}, 0, ""},
        {"another MD5", {}, {"--md5", std::string(32, '0')}, 6, "md5 digest of"},
        {"another SHA-256", {}, {"--sha256", std::string(64, 'f')}, 6, "sha256 digest of"},
        {"404", missing, {}, 4, "HTTP status 404"},
    };
    for (const Case &c : cases) {
        // A complete target left by the case before would be accepted without a transfer.
        std::remove(target().c_str());
        server->set_options(c.options);
        std::vector<std::string> args = {"-o", target(), "--parts", "3"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(server->url());
        FetchRun run = run_fetch(args);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
        // An empty says is found in any output, so the quiet case needs its own check below,
        // selected by its name.
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.what << ": " << run.output;
        if (c.status == 0) {
            EXPECT_EQ(read_file(target()), content) << c.what;
        }
        if (std::string(c.what) == "done quietly") {
            EXPECT_EQ(run.output, "") << run.output;
        }
        expect_whole_lines(run.output);
    }
    FetchRun refused = run_fetch({"-o", target(), "http://127.0.0.1:1/x"});
    EXPECT_EQ(refused.status, 3) << refused.output;
}

}  // namespace
}  // namespace hoist::test
