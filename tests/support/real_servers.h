#pragma once
// Servers nobody here wrote, from Debian, started by a test on 127.0.0.1 with their
// configuration in the test's folder: lighttpd (ranges, ETag and Last-Modified), Python's
// http.server (no ranges at all) and squid (a forward proxy, CONNECT included). Without the
// program the test skips, unless HOIST_REQUIRE_E2E=1 makes that a failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/e2e/support/child_process.h"

namespace hoist::test {

// The program's path when it is installed; otherwise skips the test (fails it when
// HOIST_REQUIRE_E2E=1) and gives an empty text.
#define HOIST_REQUIRE_PROGRAM(path)                                                         \
    do {                                                                                    \
        if (!::hoist::test::program_installed(path)) {                                      \
            if (::hoist::test::programs_required()) {                                       \
                FAIL() << path << " is not installed (HOIST_REQUIRE_E2E=1)";                \
            }                                                                               \
            GTEST_SKIP() << path << " is not installed (scripts/bootstrap.sh installs it)"; \
        }                                                                                   \
    } while (0)

bool program_installed(const std::string &path);
// The whole text of a file; empty when it cannot be read.
std::string read_text(const std::string &path);
// The file's text once it holds `needle` (a server writes its log after the answer), or what
// it holds when 10 seconds have passed.
std::string read_text_holding(const std::string &path, const std::string &needle);
bool programs_required();

// A loopback port nothing listens on at the moment of asking.
int free_loopback_port();

// One server program run in the foreground as a child of the test; ended by its PID.
class ServerProcess {
  public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts argv with its output in log and waits until port accepts connections.
    bool start(const std::vector<std::string> &argv, const std::string &log, int port,
               std::string *error);
    void stop();
    int port() const { return port_; }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    std::unique_ptr<e2e::ChildProcess> child_;
    int port_ = 0;
};

inline constexpr char LIGHTTPD[] = "/usr/sbin/lighttpd";
inline constexpr char SQUID[] = "/usr/sbin/squid";
inline constexpr char PYTHON3[] = "/usr/bin/python3";

// lighttpd serving root; dir holds its configuration and logs.
bool start_lighttpd(ServerProcess *server, const std::string &dir, const std::string &root,
                    std::string *error);
// python3 -m http.server serving root.
bool start_python_server(ServerProcess *server, const std::string &root, const std::string &log,
                         std::string *error);
// squid as a forward proxy for 127.0.0.1 without a cache; dir (made writable for squid's own
// user) holds its configuration and logs.
bool start_squid(ServerProcess *server, const std::string &dir, std::string *error);

}  // namespace hoist::test
