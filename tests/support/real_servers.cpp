/*
 * Runs real server programs as children of a test and reports them started once their port accepts
 * a connection. Each start_ function takes a port from free_loopback_port(), passes it on in a
 * configuration file or an argument, and leaves the launch and the wait to ServerProcess::start().
 * The read_text functions let a test look at the logs those servers write.
 */
#include "tests/support/real_servers.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace hoist::test {

namespace {

// Makes a real TCP connection and closes it at once, so the server sees a client that sends
// nothing.
bool accepts_connections(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(s);
    return ok;
}

// The temporary stream is closed at the end of the statement, so the text is written out before a
// server is started on it.
void write_text(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

}  // namespace

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A timeout is not reported: the caller must look for needle in the result. Text that already
// holds it is returned without a sleep.
std::string read_text_holding(const std::string &path, const std::string &needle) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text = read_text(path);
    while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = read_text(path);
    }
    return text;
}

// Asks for execute permission, so a file that is there but not executable counts as not installed.
bool program_installed(const std::string &path) {
    return access(path.c_str(), X_OK) == 0;
}

// Only the exact value 1 counts. The null test comes first because a std::string must not be built
// from a null pointer.
bool programs_required() {
    const char *required = std::getenv("HOIST_REQUIRE_E2E");
    return required != nullptr && std::string(required) == "1";
}

int free_loopback_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = 0;
    // sin_port is still 0, which makes the kernel pick a free port, and getsockname() then reads
    // it back. If either call fails, the result is 0.
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(s);
    return port;
}

ServerProcess::~ServerProcess() {
    stop();
}

// error must not be null, as a failed wait writes to it. After that failure child_ stays set, so
// stop() or the destructor still ends the process.
bool ServerProcess::start(const std::vector<std::string> &argv, const std::string &log, int port,
                          std::string *error) {
    e2e::SpawnOptions options;
    options.argv = argv;
    options.outputPath = log;
    child_ = e2e::ChildProcess::spawn(options, error);
    if (!child_) {
        return false;
    }
    port_ = port;
    // A child that exits early, over a bad configuration for instance, ends the wait at once
    // instead of using up the 30 seconds. The condition is then true as well, so running() is
    // asked again below.
    bool up = e2e::waitUntil([&] { return !child_->running() || accepts_connections(port); },
                             std::chrono::seconds(30));
    if (!up || !child_->running()) {
        *error =
            argv[0] + " did not start listening on " + std::to_string(port) + " (see " + log + ")";
        return false;
    }
    return true;
}

// May be called more than once: child_ is empty after the first call, so the destructor does
// nothing after an explicit stop.
void ServerProcess::stop() {
    if (!child_) {
        return;
    }
    // A clean end first, so the server writes its logs out; the destructor kills what is left.
    child_->sendSignal(SIGTERM);
    child_->waitFor(std::chrono::seconds(10));
    child_.reset();
}

bool start_lighttpd(ServerProcess *server, const std::string &dir, const std::string &root,
                    std::string *error) {
    int port = free_loopback_port();
    // dir and root go between double quotes as they are, so neither may contain one. The empty
    // mimetype key matches any file name, giving every file the same type.
    write_text(dir + "/lighttpd.conf",
               "server.document-root = \"" + root +
                   "\"\n"
                   "server.bind = \"127.0.0.1\"\n"
                   "server.port = " +
                   std::to_string(port) +
                   "\n"
                   "server.errorlog = \"" +
                   dir +
                   "/lighttpd-error.log\"\n"
                   "server.modules = ( \"mod_accesslog\", \"mod_redirect\" )\n"
                   // A file replaced on disk is seen at once, with its new ETag.
                   "server.stat-cache-engine = \"disable\"\n"
                   // /moved/NAME answers 302 to /NAME, as a CDN in front of the archive does.
                   "url.redirect = ( \"^/moved/(.*)$\" => \"/$1\" )\n"
                   "url.redirect-code = 302\n"
                   "accesslog.filename = \"" +
                   dir +
                   "/lighttpd-access.log\"\n"
                   "mimetype.assign = ( \"\" => \"application/octet-stream\" )\n");
    // -D keeps lighttpd in the foreground, so the child is the server itself and gets the SIGTERM
    // from stop().
    return server->start({LIGHTTPD, "-D", "-f", dir + "/lighttpd.conf"}, dir + "/lighttpd.out",
                         port, error);
}

bool start_python_server(ServerProcess *server, const std::string &root, const std::string &log,
                         std::string *error) {
    int port = free_loopback_port();
    // Needs no configuration file. --directory names the root, so the test's working directory
    // does not matter.
    return server->start({PYTHON3, "-m", "http.server", "--bind", "127.0.0.1", "--directory", root,
                          std::to_string(port)},
                         log, port, error);
}

bool start_squid(ServerProcess *server, const std::string &dir, std::string *error) {
    // squid drops root for its own user, which must write its logs here.
    chmod(dir.c_str(), 0777);
    int port = free_loopback_port();
    // squid takes the first http_access rule that matches, so the allow line must precede deny
    // all. With caching denied, a repeated request goes to the origin again. The shutdown lifetime
    // of 0 keeps squid from waiting for open connections on SIGTERM, so it can end within the 10
    // seconds stop() gives it.
    write_text(dir + "/squid.conf", "http_port 127.0.0.1:" + std::to_string(port) +
                                        "\n"
                                        "pid_filename " +
                                        dir +
                                        "/squid.pid\n"
                                        "access_log stdio:" +
                                        dir +
                                        "/access.log squid\n"
                                        "cache_log " +
                                        dir +
                                        "/cache.log\n"
                                        "cache_store_log none\n"
                                        "cache deny all\n"
                                        "cache_mem 4 MB\n"
                                        "coredump_dir " +
                                        dir +
                                        "\n"
                                        "netdb_filename none\n"
                                        "pinger_enable off\n"
                                        "shutdown_lifetime 0 seconds\n"
                                        "acl loopback src 127.0.0.1\n"
                                        "http_access allow loopback\n"
                                        "http_access deny all\n");
    // -N keeps squid in the foreground as a single process, so the child that stop() signals is
    // the proxy itself.
    return server->start({SQUID, "-N", "-f", dir + "/squid.conf"}, dir + "/squid.out", port, error);
}

}  // namespace hoist::test
