#pragma once
// An in-process cpp-httplib server on 127.0.0.1 with a free port, running on its own thread
// for the lifetime of the object. Handlers are registered through server() before start().

#include <httplib.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace hoist::test {

class LocalHttpServer {
  public:
    LocalHttpServer() : server_(std::make_unique<httplib::Server>()) {}
    // Serves through a server of another kind (an httplib::SSLServer, for instance).
    explicit LocalHttpServer(std::unique_ptr<httplib::Server> server, std::string scheme = "https")
        : server_(std::move(server)), scheme_(std::move(scheme)) {}
    ~LocalHttpServer() { stop(); }
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    httplib::Server &server() { return *server_; }

    // Binds a free loopback port and serves on a background thread.
    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop() {
        if (!thread_.joinable())
            return;
        server_->stop();
        thread_.join();
    }

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string &path = "/") const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_ = "http";
    std::thread thread_;
    int port_ = 0;
};

}  // namespace hoist::test
