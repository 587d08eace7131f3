#pragma once
// A real nginx on 127.0.0.1 serving one document root, started and stopped through
// tools/demo-server/demo-server.sh. Its access log (one JSON object per request) tells what
// was served, so tests can count requests and bytes.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hoist::e2e {

struct AccessEntry {
    std::string method;
    std::string uri;
    int status = 0;
    uint64_t bodyBytes = 0;  // body bytes sent (less than asked when the connection broke)
    std::string range;       // the Range header, empty when none
};

struct NginxOptions {
    std::string limitRate;  // nginx limit_rate per connection ("2m"); none when empty
    int workers = 2;
    int port = 0;  // 0: a free port
};

class NginxServer {
  public:
    NginxServer(std::string prefix, std::string documentRoot, NginxOptions options = {});
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    bool start(std::string *error);
    void stop();
    // Starts again on the same port (after stop()).
    bool restart(std::string *error);
    bool running() const { return running_; }

    int port() const { return port_; }
    std::string url(const std::string &path) const;  // path begins with "/"
    const std::string &documentRoot() const { return documentRoot_; }

    std::vector<AccessEntry> accessLog() const;
    // Body bytes sent for URIs that begin with `uriPrefix`.
    uint64_t bodyBytesServed(const std::string &uriPrefix) const;
    // The worker processes of this server (children of its master).
    std::vector<pid_t> workerPids() const;
    pid_t masterPid() const;

  private:
    std::string prefix_;
    std::string documentRoot_;
    NginxOptions options_;
    int port_ = 0;
    bool running_ = false;
};

}  // namespace hoist::e2e
