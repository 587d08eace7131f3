// The probe: length and name from the server's answers, and what it does with bad answers.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/dlengine/dl_session_fixture.h"

namespace hoist::test {
namespace {

// Runs the test body in another current directory, where names from the server land.
class ScopedCwd {
  public:
    // The current directory belongs to the whole process, so two of these must not overlap in
    // different threads. A failure is recorded but does not stop the test, since a constructor
    // cannot use the ASSERT macros.
    explicit ScopedCwd(const std::string &dir) {
        if (getcwd(old_, sizeof(old_)) == nullptr || chdir(dir.c_str()) != 0) {
            ADD_FAILURE() << "cannot change into " << dir;
        }
    }
    // Runs on early returns and failed ASSERTs too. As a local of the test body it goes before the
    // fixture's dir member, so the process has left the folder by the time that is destroyed.
    ~ScopedCwd() {
        if (chdir(old_) != 0) {
            ADD_FAILURE() << "cannot change back";
        }
    }

  private:
    char old_[4096] = {0};
};

struct NameCase {
    const char *disposition;
    const char *url_path;
    const char *name;  // nullptr: no usable name, the probe fails
};

class ProbedName : public DlSession, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ProbedName, ComesFromTheAnswerOrTheUrlAndNeverCarriesADirectory) {
    serve(random_bytes(3000));
    FaultOptions o;
    o.disposition = GetParam().disposition;
    server->set_options(o);
    ScopedCwd cwd(dir.path());
    // A null target makes the engine choose the name itself and create the file in the current
    // directory, which is why the test moves into dir first.
    int32_t rc = dl_download(server->url(GetParam().url_path).c_str(), nullptr, 2);
    dl_release();
    if (GetParam().name == nullptr) {
        EXPECT_EQ(rc, DL_E_PROBE_NO_ANSWER);
        return;
    }
    ASSERT_EQ(rc, DL_OK);
    EXPECT_EQ(read_file(dir.file(GetParam().name)), content);
}

// The name is unescaped before its directory is cut off: a%2Fb.zip becomes a/b.zip and then b.zip,
// whereas the other order would let the slash through. A header naming only a dot or two dots
// fails the probe, and x.bin from the URL does not step in.
INSTANTIATE_TEST_SUITE_P(
    Names, ProbedName,
    ::testing::Values(NameCase{"attachment; filename=\"report%20final.zip\"", "/x.bin",
                               "report final.zip"},
                      NameCase{"attachment; filename=plain.zip", "/x.bin", "plain.zip"},
                      NameCase{"attachment; filename=\"a%2Fb.zip\"", "/x.bin", "b.zip"},
                      NameCase{"attachment; filename=\"../../escape.zip\"", "/x.bin", "escape.zip"},
                      NameCase{"attachment; filename=\"/etc/abs.zip\"", "/x.bin", "abs.zip"},
                      NameCase{"attachment; filename=\"..\"", "/x.bin", nullptr},
                      NameCase{"attachment; filename=\".\"", "/x.bin", nullptr},
                      NameCase{"", "/dir/from-url.bin", "from-url.bin"},
                      NameCase{"", "/dir/", nullptr}),
    [](const auto &param_info) {
        // The index keeps the names distinct, as googletest requires: two of the dispositions
        // differ only in a dot, and such characters are not allowed in a test name.
        return case_name(std::to_string(param_info.index) + " " + param_info.param.disposition +
                         " " + param_info.param.url_path);
    });

TEST_F(DlSession, OverlongNamesAreCutOrRefused) {
    serve(random_bytes(2000));
    ScopedCwd cwd(dir.path());
    FaultOptions o;
    o.disposition = "attachment; filename=" + std::string(300, 'n');
    server->set_options(o);
    ASSERT_EQ(dl_download(server->url().c_str(), nullptr, 1), DL_OK);
    dl_release();
    // 300 characters are cut to 255, the longest file name that the usual Linux file systems
    // accept.
    EXPECT_EQ(read_file(dir.file(std::string(255, 'n'))), content);

    // No line end within the value's 766 bytes: no name at all.
    o.disposition = "attachment; filename=" + std::string(800, 'm');
    server->set_options(o);
    EXPECT_EQ(dl_download(server->url().c_str(), nullptr, 1), DL_E_PROBE_NO_ANSWER);
    dl_release();
}

TEST_F(DlSession, GivenTargetPathWinsOverTheAnswersName) {
    serve(random_bytes(2000));
    FaultOptions o;
    o.disposition = "attachment; filename=\"other.zip\"";
    server->set_options(o);
    // Had the engine used the server's name, other.zip would land in dir, just where the last
    // check looks for it.
    ScopedCwd cwd(dir.path());
    ASSERT_EQ(fetch(1), DL_OK);
    EXPECT_EQ(read_file(target()), content);
    EXPECT_FALSE(file_exists(dir.file("other.zip")));
}

TEST_F(DlSession, AnswersWithoutAUsableLengthEndTheSession) {
    serve(random_bytes(5000));
    // Three answers that give no length to split: none stated, a length of zero, and an error
    // status. None of them may leave a file at the target.
    FaultOptions no_length, zero, missing;
    no_length.no_length = true;
    zero.zero_length = true;
    missing.status = 404;
    const std::pair<FaultOptions, int32_t> cases[] = {
        {no_length, DL_E_PROBE_NO_ANSWER},
        {zero, DL_E_PROBE_NO_ANSWER},
        {missing, DL_E_HTTP_STATUS - 404},  // the status is the clearest account
    };
    for (const auto &[o, code] : cases) {
        server->set_options(o);
        EXPECT_EQ(fetch(1), code);
        EXPECT_FALSE(file_exists(target()));
    }
}

TEST_F(DlSession, FirstProbeStopsAfterTheFinalHeaderBlock) {
    // An error page far larger than any socket buffer: the probe must not read it.
    serve("abc");
    FaultOptions o;
    o.status = 404;
    o.error_body = 256ull << 20;
    server->set_options(o);
    EXPECT_EQ(fetch(1), DL_E_HTTP_STATUS - 404);
    auto log = server->requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].method, "GET");
    // An eighth of the 256 MiB page. The bound leaves room for what the server hands to the socket
    // buffers before it notices that the probe has closed.
    EXPECT_LT(log[0].body_bytes, 32ull << 20);
}

TEST_F(DlSession, FirstProbeIsServedLittleOfTheBody) {
    // The probe's connection offers a small window, so the server cannot push much of the body
    // into it before the probe closes.
    serve(random_bytes(16 << 20));
    ASSERT_EQ(fetch(1), DL_OK);
    auto log = server->requests();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log[0].probe);
    EXPECT_LE(log[0].body_bytes, 16u << 10);  // never more than the range it asks for
}

TEST_F(DlSession, SecondProbeAnswerStoppedByTheParserCounts) {
    serve(random_bytes(10000));
    FaultOptions o;
    // Just one GET fails, so the ranged GET after the HEAD gets its bytes at the first try.
    o.failing_gets = 1;  // the first probe gets a 503; the HEAD that follows gets the length
    server->set_options(o);
    ASSERT_EQ(fetch(1), DL_OK);
    EXPECT_EQ(read_file(target()), content);
    auto log = server->requests();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].method, "HEAD");
}

TEST_F(DlSession, RedirectsAreFollowedByTheProbeAndEveryRange) {
    serve(random_bytes(300000));
    FaultOptions o;
    o.redirects = 3;
    server->set_options(o);
    for (int32_t n : {1, 4}) {
        std::remove(target().c_str());
        server->clear_log();
        ASSERT_EQ(fetch(n), DL_OK) << n;
        EXPECT_EQ(read_file(target()), content) << n;
        size_t answered = 0;
        for (const ServedRequest &r : server->requests()) {
            // Requests at earlier hops can carry the Range header as well, so only those that
            // arrive at the last of the three hops are counted.
            answered += (!r.range.empty() && !r.probe && r.path == "/hop/3/file.bin") ? 1 : 0;
        }
        EXPECT_EQ(answered, static_cast<size_t>(n)) << n;  // one ranged answer per range
    }
}

TEST_F(DlSession, RedirectsEndWithTheirCodeWhenTheyLoopOrLeaveHttp) {
    serve(random_bytes(10000));
    FaultOptions loop;
    loop.redirects = 50;  // more than the ten followed
    FaultOptions to_file;
    to_file.redirects = 1;
    // A file that exists and can be read on Linux, so following the redirect would succeed and
    // show up here. A file URL is accepted when the caller gives it, as a later test does, but not
    // when a server redirects to it.
    to_file.redirect_location = "file:///etc/passwd";
    const std::pair<FaultOptions, int32_t> cases[] = {
        {loop, CURLE_TOO_MANY_REDIRECTS},
        {to_file, CURLE_UNSUPPORTED_PROTOCOL},
    };
    for (const auto &[o, code] : cases) {
        server->set_options(o);
        EXPECT_EQ(fetch(1), code);
        EXPECT_FALSE(file_exists(target()));
    }
}

TEST_F(DlSession, ConnectionRefusedIsLibcurlsCode) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the kernel pick a free one; getsockname then writes the
    // chosen port back into addr for the URL.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
    close(s);  // nothing listens on this port now
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/f.bin";
    // Calls dl_download directly because fetch() takes its URL from server, which stays null in a
    // test that never calls serve().
    EXPECT_EQ(dl_download(url.c_str(), target().c_str(), 1), CURLE_COULDNT_CONNECT);
    dl_release();
    EXPECT_FALSE(file_exists(target()));
}

TEST_F(DlSession, OtherSchemesTakeTheLengthFromLibcurlAndKeepTheGivenPath) {
    // Three ranges of 41152 bytes leave one byte over, so the copy is complete only if that last
    // byte is covered too.
    std::string source = random_bytes(123457);
    // A folder of its own, so that source.bin in dir can only come from the engine.
    TempDir src;
    std::string path = src.write("source.bin", source);
    ScopedCwd cwd(dir.path());
    std::string url = "file://" + path;
    ASSERT_EQ(dl_download(url.c_str(), dir.file("asked.bin").c_str(), 3), DL_OK);
    dl_release();
    EXPECT_EQ(read_file(dir.file("asked.bin")), source);
    EXPECT_FALSE(file_exists(dir.file("source.bin")));

    // Without a path the name comes from the URL.
    ASSERT_EQ(dl_download(url.c_str(), nullptr, 1), DL_OK);
    dl_release();
    EXPECT_EQ(read_file(dir.file("source.bin")), source);
}

struct ForeignFileCase {
    const char *what;
    enum Kind { Unrelated, SameLength, OtherPartial, Link } kind;
};

class ForeignFileUnderTheServersName : public DlSession,
                                       public ::testing::WithParamInterface<ForeignFileCase> {};

// The file must survive whether or not it looks like a download. The engine learns the name and
// length from the probe and refuses before its first ranged request.
TEST_P(ForeignFileUnderTheServersName, IsNeverOverwritten) {
    serve(random_bytes(1000));
    FaultOptions o;
    o.disposition = "attachment; filename=\"notes.txt\"";
    server->set_options(o);
    const std::string notes = dir.file("notes.txt");
    std::string before;
    TempDir elsewhere;
    std::string linked;
    switch (GetParam().kind) {
        case ForeignFileCase::Unrelated:
            before = "a user's notes, not a download\n";
            std::ofstream(notes, std::ios::binary) << before;
            break;
        case ForeignFileCase::SameLength:
            // As long as the served content but with other bytes and no trailer: a matching length
            // alone does not make it a finished copy.
            before = random_bytes(1000, 3);
            std::ofstream(notes, std::ios::binary) << before;
            break;
        case ForeignFileCase::OtherPartial:  // the trailer of a 900-byte content
            // Its trailer is well formed, but for 900 bytes: the file has 920, where a partial of
            // the served content with one range has 1020.
            write_partial(notes, std::string(900, 'p'), 1, {{100, 899}});
            before = read_file(notes);
            break;
        case ForeignFileCase::Link:  // what looks like a partial download of this content,
                                     // elsewhere
            linked = elsewhere.file("kept.bin");
            // Length and trailer fit the served content exactly, so the link itself is the only
            // reason left to refuse.
            write_partial(linked, std::string(1000, '\0'), 1, {{0, 999}});
            before = read_file(linked);
            ASSERT_EQ(symlink(linked.c_str(), notes.c_str()), 0);
            break;
    }
    ScopedCwd cwd(dir.path());
    EXPECT_EQ(dl_download(server->url("/notes.txt").c_str(), nullptr, 1), DL_E_EXISTS);
    dl_release();
    // A write through the link would change the file it points to, so that one is compared.
    EXPECT_EQ(read_file(linked.empty() ? notes : linked), before);
    EXPECT_EQ(server->ranged_request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignFileUnderTheServersName,
    ::testing::Values(ForeignFileCase{"an unrelated file", ForeignFileCase::Unrelated},
                      ForeignFileCase{"a file of the same length", ForeignFileCase::SameLength},
                      ForeignFileCase{"a partial download of another length",
                                      ForeignFileCase::OtherPartial},
                      ForeignFileCase{"a link", ForeignFileCase::Link}),
    [](const auto &param_info) { return case_name(param_info.param.what); });

// Runs hoist-fetch URL (no path) in folder; its exit status, with what it printed in *output.
int fetch_without_path(const std::string &url, const std::string &folder, std::string *output) {
    // The child's output and errors share one pipe. Returns -1 if the pipe cannot be made or the
    // child does not exit normally, for instance when a signal ends it.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        if (chdir(folder.c_str()) == 0) {
            execl(HOIST_FETCH, HOIST_FETCH, url.c_str(), static_cast<char *>(nullptr));
        }
        // Reached only when chdir or execl failed. _exit leaves at once, so the child neither goes
        // on with the parent's tests nor flushes its copies of the parent's buffers.
        _exit(127);
    }
    // The parent has to close its own write end, or the read loop below would never see the end of
    // the output.
    close(pipe_fds[1]);
    char buf[4096];
    ssize_t n = 0;
    // Reads to the end before waitpid: a child with more output than the pipe holds would block on
    // writing while the parent waited for it to exit.
    while ((n = read(pipe_fds[0], buf, sizeof(buf))) > 0) {
        output->append(buf, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DlSession, HoistFetchWithoutAPathSaysWhyItLeavesAFileAlone) {
    serve(random_bytes(1000));
    FaultOptions o;
    o.disposition = "attachment; filename=\"notes.txt\"";
    server->set_options(o);
    std::ofstream(dir.file("notes.txt"), std::ios::binary) << "my notes\n";
    std::string output;
    // Runs the program as a separate process, so the exit status and the printed reason are
    // checked as a user meets them.
    EXPECT_EQ(fetch_without_path(server->url("/notes.txt"), dir.path(), &output),
              5);  // a file system failure
    EXPECT_EQ(read_file(dir.file("notes.txt")), "my notes\n");
    EXPECT_NE(output.find("notes.txt exists and is not a partial download of this file"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("result -1009: "), std::string::npos) << output;
    EXPECT_EQ(server->ranged_request_count(), 0u);
}

TEST_F(DlSession, PartialDownloadUnderTheServersNameIsResumed) {
    serve(random_bytes(1000));
    // The counterpart to the refusals above: 1000 bytes and a trailer whose one record says that
    // 400 to 999 are missing. The zeros stand where those bytes belong.
    write_partial(dir.file("file.bin"), content.substr(0, 400) + std::string(600, '\0'), 1,
                  {{400, 999}});
    ScopedCwd cwd(dir.path());
    ASSERT_EQ(dl_download(server->url().c_str(), nullptr, 1), DL_OK);
    dl_release();
    EXPECT_EQ(read_file(dir.file("file.bin")), content);
    // Offsets 400 to 999 inclusive; a restart from byte 0 would have cost 1000.
    EXPECT_EQ(server->ranged_body_bytes(), 600u);
}

}  // namespace
}  // namespace hoist::test
