/*
 * Drives platform::loadUrl and platform::loadUrlAsync against real HTTP and HTTPS servers on
 * loopback and checks the UrlResponse that comes back. A test takes a request from get(), adjusts
 * its fields, and reads status, headers, body and error text from the answer. The plain HTTP tests
 * share a set of routes whose delays and sizes are matched to the limits the tests set. The TLS
 * tests generate a certificate for the server and vary what the request or the environment trusts.
 * The asynchronous tests are about threads and lifetime: who runs the completion, and what
 * destroying the task does to it.
 */
#include "platform/core/url_loader.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "tests/support/local_http_server.h"
#include "tests/support/real_servers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_files.h"

namespace {

using namespace std::chrono_literals;
using hoist::test::LocalHttpServer;
using hoist::test::TlsFiles;

// Sets only the address and the whole-transfer limit; everything else keeps UrlRequest's defaults,
// and callers change further fields on the copy they get.
platform::UrlRequest get(const std::string &url, std::chrono::milliseconds timeout = 5s) {
    platform::UrlRequest request;
    request.url = url;
    request.timeout = timeout;
    return request;
}

// gtest builds a fresh fixture for each test, so every test has a server of its own and no request
// carries over.
class UrlLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto &s = server_.server();
        s.Get("/status/(\\d+)", [](const httplib::Request &req, httplib::Response &res) {
            // The captured digits drive both the status and the body: "/status/404" answers 404
            // with "body 404".
            res.status = std::stoi(req.matches[1]);
            res.set_header("X-Hoist", "carousel");
            res.set_content("body " + std::string(req.matches[1]), "text/plain");
        });
        s.Get("/redirect", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("X-Before", "1");
            res.set_redirect("/status/200");
        });
        s.Get("/slow", [](const httplib::Request &, httplib::Response &res) {
            // Longer than the 200 ms and 100 ms limits of the timeout tests, yet far below the 10
            // s limit of the destroyed-task test, where the destructor has to end the wait.
            std::this_thread::sleep_for(1500ms);
            res.set_content("late", "text/plain");
        });
        // 10 pieces of 100 bytes, one every 100 ms; /stall pauses 3 s after its first piece.
        for (const char *path : {"/trickle", "/stall"}) {
            // Compares the text, not the pointers. The lambdas copy the flag because they outlive
            // this loop.
            const bool stall = path == std::string("/stall");
            s.Get(path, [stall](const httplib::Request &, httplib::Response &res) {
                res.set_chunked_content_provider(
                    "application/octet-stream", [stall](size_t offset, httplib::DataSink &sink) {
                        // offset counts the bytes already sent, so 100 marks the second call:
                        // /stall delivers one piece and then falls silent for 3 s.
                        std::this_thread::sleep_for(stall && offset == 100 ? 3000ms : 100ms);
                        sink.write(std::string(100, 'x').data(), 100);
                        // The tenth call has offset 900, and 900 + 100 reaches 1000, which ends
                        // the body after about one second in all.
                        if (offset + 100 >= 1000)
                            sink.done();
                        // Returning false would make httplib drop the response halfway.
                        return true;
                    });
            });
        }
        s.Get("/big", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(100000, 'x'), "application/octet-stream");
        });
        // Joins body and token so that one comparison proves both arrived.
        s.Post("/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.body + "|" + req.get_header_value("X-Token"), "text/plain");
        });
        // Comes last so that no request can meet a half-filled route table.
        server_.start();
    }

    LocalHttpServer server_;
};

TEST_F(UrlLoaderTest, StatusHeadersAndBodyOfTheAnswer) {
    for (int status : {200, 404, 500}) {
        SCOPED_TRACE(status);
        auto r = platform::loadUrl(get(server_.url("/status/" + std::to_string(status))));
        // ok() means that an answer arrived, whatever its status: 404 and 500 pass here too.
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.statusCode, status);
        EXPECT_EQ(r.body, "body " + std::to_string(status));
        EXPECT_EQ(r.header("x-hoist"), "carousel");  // names compare without case
        EXPECT_EQ(r.header("Content-Type"), "text/plain");
        EXPECT_FALSE(r.header("X-Missing").has_value());
        EXPECT_NE(r.headersDescription().find("X-Hoist: carousel"), std::string::npos);
    }
}

TEST_F(UrlLoaderTest, RedirectIsFollowedAndOnlyTheFinalHeadersRemain) {
    auto r = platform::loadUrl(get(server_.url("/redirect")));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(r.body, "body 200");
    // X-Before came with the redirect itself; it would show up here if headers piled up from one
    // hop to the next.
    EXPECT_FALSE(r.header("X-Before").has_value());
}

TEST_F(UrlLoaderTest, PostSendsBodyAndHeaders) {
    auto request = get(server_.url("/echo"));
    request.method = "POST";
    request.body = "payload";
    request.headers = {{"X-Token", "t1"}};
    auto r = platform::loadUrl(request);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "payload|t1");
}

TEST_F(UrlLoaderTest, TimeOutFailsWithAClearText) {
    auto r = platform::loadUrl(get(server_.url("/slow"), 200ms));
    EXPECT_FALSE(r.ok());
    // No answer was received, so the status stays 0 rather than taking some HTTP code.
    EXPECT_EQ(r.statusCode, 0);
    EXPECT_NE(r.error.find("Timeout"), std::string::npos) << r.error;
    EXPECT_TRUE(r.body.empty());
}

// The idle limit waits for a server that keeps delivering, however long the whole takes, and
// ends one that falls silent.
TEST_F(UrlLoaderTest, IdleLimitWaitsForASlowServerAndEndsASilentOne) {
    struct Case {
        const char *name;
        const char *path;
        // A limit of zero is switched off. /trickle needs about 1000 ms, which breaks the 600 ms
        // whole limit, but its gaps of 100 ms stay well inside an idle limit of 1000 ms. The 3000
        // ms gap of /stall exceeds the idle limit of 500 ms.
        std::chrono::milliseconds whole, idle;
        const char *error;  // nullptr: the whole body arrives
    } cases[] = {
        {"whole-transfer limit", "/trickle", 600ms, 0ms, "Timeout"},
        {"idle limit, steady server", "/trickle", 0ms, 1000ms, nullptr},
        {"idle limit, silent server", "/stall", 0ms, 500ms,
         "Timeout was reached: nothing received for 500 milliseconds"},
    };
    for (const Case &c : cases) {
        auto request = get(server_.url(c.path), c.whole);
        request.idleTimeout = c.idle;
        auto r = platform::loadUrl(request);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error;
            EXPECT_EQ(r.body, std::string(1000, 'x')) << c.name;
        } else {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
        }
    }
}

TEST_F(UrlLoaderTest, BodyAboveTheCapFailsInsteadOfGrowing) {
    auto request = get(server_.url("/big"));
    request.maxBodyBytes = 1000;
    auto r = platform::loadUrl(request);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("larger than 1000 bytes"), std::string::npos) << r.error;
    // The part received before the cap was hit is not handed out.
    EXPECT_TRUE(r.body.empty());

    request.maxBodyBytes = 100000;  // exactly the size is still accepted
    EXPECT_TRUE(platform::loadUrl(request).ok());
}

TEST(UrlLoader, RefusedConnectionAndForeignSchemesFail) {
    // A port that was just free: nothing listens there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero, so the kernel picks a free port; getsockname then writes the chosen
    // one back into addr, in network byte order.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    auto r =
        platform::loadUrl(get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"));
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("connect"), std::string::npos) << r.error;

    // Other schemes, an empty address and text without a scheme must all fail with the same
    // message.
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "", "not a url"}) {
        SCOPED_TRACE(url);
        auto other = platform::loadUrl(get(url));
        EXPECT_FALSE(other.ok());
        EXPECT_NE(other.error.find("only http and https"), std::string::npos) << other.error;
    }
}

TEST_F(UrlLoaderTest, AsyncCompletionRunsOnceOnAWorkerThread) {
    std::promise<std::pair<std::thread::id, platform::UrlResponse>> done;
    int calls = 0;
    auto task =
        platform::loadUrlAsync(get(server_.url("/status/200")), [&](platform::UrlResponse r) {
            ++calls;
            done.set_value({std::this_thread::get_id(), r});
        });
    auto [thread, response] = done.get_future().get();
    // The promise is fulfilled inside the completion, so get() can return while the completion is
    // still running. Waiting for the task first makes finished() a dependable check.
    task->wait();
    EXPECT_TRUE(task->finished());
    EXPECT_EQ(calls, 1);
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "body 200");
}

TEST_F(UrlLoaderTest, AsyncFailureIsReportedToTheCompletion) {
    std::promise<platform::UrlResponse> done;
    // task is declared after done and is therefore destroyed first, while the promise its
    // completion refers to still exists.
    auto task = platform::loadUrlAsync(get(server_.url("/slow"), 100ms),
                                       [&](platform::UrlResponse r) { done.set_value(r); });
    auto response = done.get_future().get();
    EXPECT_FALSE(response.ok());
    EXPECT_NE(response.error.find("Timeout"), std::string::npos);
}

TEST_F(UrlLoaderTest, DestroyedTaskAbortsAndNeverCallsItsCompletion) {
    std::atomic<int> calls{0};
    {
        auto task = platform::loadUrlAsync(get(server_.url("/slow"), 10s),
                                           [&](platform::UrlResponse) { ++calls; });
        // Lets the request get under way; the server answers only after 1500 ms, so the task is
        // destroyed in mid-transfer.
        std::this_thread::sleep_for(50ms);
    }
    // An abort reported to the completion as a failure would count here as well.
    EXPECT_EQ(calls, 0);
}

TEST_F(UrlLoaderTest, TaskReleasedFromItsOwnCompletionIsSafe) {
    // Shared with the worker, which goes on alone after the release.
    struct Shared {
        std::mutex m;
        std::unique_ptr<platform::UrlTask> task;
        std::promise<void> done;
    };
    // The completion holds its own reference, so the mutex and the promise outlast the test body
    // if the worker is still busy with them.
    auto shared = std::make_shared<Shared>();
    // Held until the task is stored. A fast worker could otherwise run the completion first and
    // reset an empty pointer, after which the assignment would put the task back and the final
    // null check would fail.
    std::unique_lock lock(shared->m);
    shared->task =
        platform::loadUrlAsync(get(server_.url("/status/200")), [shared](platform::UrlResponse) {
            std::lock_guard inner(shared->m);
            // Runs the task's destructor on the worker, inside that task's own completion, so the
            // destructor must not wait for the completion to return. The next line still uses the
            // captured pointer, so the callable has to survive its task.
            shared->task.reset();  // as a retry replaces it
            shared->done.set_value();
        });
    lock.unlock();
    shared->done.get_future().get();
    // The promise is fulfilled while the worker holds the mutex; taking it here waits until the
    // worker has left that block.
    std::lock_guard after(shared->m);
    EXPECT_EQ(shared->task, nullptr);
}

TEST(UrlLoaderTls, PeerAndHostAreVerified) {
    struct Case {
        const char *san;
        const char *trust;  // "none": the system store; "cert": the server's own certificate
        bool ok;
    } cases[] = {
        {"IP:127.0.0.1", "none", false},       // self-signed, unknown to the system
        {"IP:127.0.0.1", "cert", true},        // trusted and naming the host
        {"DNS:other.invalid", "cert", false},  // trusted but for another host
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.san) + " " + c.trust);
        TlsFiles tls(c.san);
        LocalHttpServer server(
            std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str()));
        server.server().Get("/", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("secret", "text/plain");
        });
        server.start();
        auto request = get(server.url("/"));
        // With "none" the request names no bundle, and a self-signed certificate has to be
        // rejected.
        if (std::string(c.trust) == "cert") {
            request.caBundlePath = tls.cert;
        }
        auto r = platform::loadUrl(request);
        EXPECT_EQ(r.ok(), c.ok) << r.error;
        // A failed verification must not let any of the body through.
        EXPECT_EQ(r.body, c.ok ? "secret" : "");
        if (!c.ok) {
            EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
        }
    }
}

// A TLS server on loopback whose certificate is its own root, answering "/" with "secret".
class TlsServer {
  public:
    TlsServer() : server(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str())) {
        server.server().Get("/", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("secret", "text/plain");
        });
        server.server().Get("/down", [](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("http://127.0.0.1:1/plain");
        });
        server.start();
    }
    // Must stay ahead of server: members are initialised in declaration order, and the server is
    // built from these certificate and key paths.
    TlsFiles tls;
    LocalHttpServer server;
};

TEST(UrlLoaderTls, BundleNamedByTheEnvironmentIsTrustedBesideTheSystemStore) {
    TlsServer tls;
    hoist::test::ScopedEnv trust("HOIST_CA_BUNDLE", tls.tls.cert);
    // The request names no bundle, so the trust can only come from the environment variable.
    auto r = platform::loadUrl(get(tls.server.url("/")));
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "secret");
}

TEST(UrlLoaderTls, RedirectFromHttpsToHttpIsRefused) {
    TlsServer tls;
    auto request = get(tls.server.url("/down"));
    request.caBundlePath = tls.tls.cert;
    auto r = platform::loadUrl(request);
    EXPECT_FALSE(r.ok());
    // The text tells a refused change of scheme from a failed connection to port 1, which would
    // also make ok() false.
    EXPECT_NE(r.error.find("Protocol"), std::string::npos) << r.error;
}

TEST(UrlLoaderProxy, HttpsThroughSquidGetsTheServersAnswer) {
    HOIST_REQUIRE_PROGRAM(hoist::test::SQUID);
    hoist::test::TempDir dir(hoist::test::TempDir::Reach::Others);  // squid drops root
    hoist::test::ServerProcess squid;
    std::string error;
    ASSERT_TRUE(hoist::test::start_squid(&squid, dir.path(), &error)) << error;
    TlsServer tls;
    hoist::test::ScopedEnv via("https_proxy", "http://127.0.0.1:" + std::to_string(squid.port()));
    hoist::test::ScopedEnv none("no_proxy", "");
    auto request = get(tls.server.url("/"));
    // Needed through the proxy too: CONNECT only tunnels bytes, so the certificate the loader
    // checks is still the test server's.
    request.caBundlePath = tls.tls.cert;
    auto r = platform::loadUrl(request);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(r.body, "secret");
    // The proxy's "Connection established" is not among the server's fields.
    EXPECT_EQ(r.header("Content-Type").value_or(""), "text/plain");
    // Proves the request went through squid; a direct connection would satisfy every check above.
    EXPECT_NE(hoist::test::read_text_holding(dir.file("access.log"), "CONNECT").find("CONNECT"),
              std::string::npos);
}

}  // namespace
