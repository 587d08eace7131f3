// tally-collector: a local stand-in for the telemetry collection endpoint, for the demo and
// the end-to-end tests. It listens on 127.0.0.1, answers every request with 204 (or the
// status given) and appends one JSON line per request to a file: arrival time, method, path,
// query and body. With --print it reads such a file back and lists the events it holds.
//
//   tally-collector --out FILE [--port N] [--port-file FILE] [--status CODE]
//   tally-collector --print FILE
//
// Port 0 (the default) picks a free port; the port is printed and written to --port-file.
// The server ends on SIGTERM or SIGINT.

#include <httplib.h>
#include <json/json.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/tally-collector/recorded_events.h"

namespace {

struct Options {
    std::string outPath;
    std::string portFile;
    std::string printPath;
    int port = 0;
    int status = 204;
};

void usage() {
    std::cerr << "usage: tally-collector --out FILE [--port N] [--port-file FILE] [--status CODE]\n"
                 "       tally-collector --print FILE\n";
}

std::optional<int> parseNumber(const char *text, int low, int high) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<Options> parseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        const char *value = argv[++i];
        if (name == "--out") {
            options.outPath = value;
        } else if (name == "--port-file") {
            options.portFile = value;
        } else if (name == "--print") {
            options.printPath = value;
        } else if (name == "--port" || name == "--status") {
            auto number =
                name == "--port" ? parseNumber(value, 0, 65535) : parseNumber(value, 100, 599);
            if (!number)
                return std::nullopt;
            (name == "--port" ? options.port : options.status) = *number;
        } else {
            return std::nullopt;
        }
    }
    if (options.outPath.empty() == options.printPath.empty())
        return std::nullopt;
    return options;
}

class RequestLog {
  public:
    explicit RequestLog(const std::string &path) : out_(path, std::ios::app) {}
    bool good() const { return out_.good(); }

    void record(const httplib::Request &request) {
        Json::Value line(Json::objectValue);
        auto now = std::chrono::system_clock::now().time_since_epoch();
        line["time"] = std::chrono::duration<double>(now).count();
        line["method"] = request.method;
        line["path"] = request.path;
        line["query"] = queryText(request);
        line["body"] = request.body;
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        std::lock_guard<std::mutex> guard(lock_);
        out_ << Json::writeString(builder, line) << "\n";
        out_.flush();
    }

  private:
    // The query as it came in the request line, except that the API secret's value is not
    // kept: the record shows that a secret was sent, never the secret itself.
    static std::string queryText(const httplib::Request &request) {
        auto mark = request.target.find('?');
        if (mark == std::string::npos)
            return {};
        std::string query = request.target.substr(mark + 1);
        const std::string key = "api_secret=";
        for (auto at = query.find(key); at != std::string::npos; at = query.find(key, at + 1)) {
            if (at != 0 && query[at - 1] != '&')
                continue;
            auto begin = at + key.size();
            auto end = query.find('&', begin);
            query.replace(begin, (end == std::string::npos ? query.size() : end) - begin,
                          "redacted");
        }
        return query;
    }

    std::mutex lock_;
    std::ofstream out_;
};

// Blocks SIGTERM and SIGINT in every thread and stops the server when one arrives.
std::thread stopOnSignal(httplib::Server &server, sigset_t signals) {
    return std::thread([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
}

bool writePortFile(const std::string &path, int port) {
    if (path.empty())
        return true;
    std::ofstream out(path, std::ios::trunc);
    out << port << "\n";
    return out.good();
}

int serve(const Options &options) {
    RequestLog log(options.outPath);
    if (!log.good()) {
        std::cerr << "tally-collector: cannot open " << options.outPath << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    httplib::Server server;
    const int status = options.status;
    auto handler = [&log, status](const httplib::Request &request, httplib::Response &response) {
        log.record(request);
        response.status = status;
    };
    server.Post(".*", handler);
    server.Get(".*", handler);
    int port = options.port == 0
                   ? server.bind_to_any_port("127.0.0.1")
                   : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0) {
        std::cerr << "tally-collector: cannot listen on 127.0.0.1:" << options.port << "\n";
        return 1;
    }
    if (!writePortFile(options.portFile, port)) {
        std::cerr << "tally-collector: cannot write " << options.portFile << "\n";
        return 1;
    }
    std::cout << "tally-collector listening on 127.0.0.1:" << port << std::endl;
    std::thread watcher = stopOnSignal(server, signals);
    server.listen_after_bind();
    watcher.join();
    return 0;
}

int print(const std::string &path) {
    std::string error;
    auto events = hoist::tools::readRecordedEvents(path, &error);
    if (!events) {
        std::cerr << "tally-collector: " << error << "\n";
        return 1;
    }
    for (const auto &event : *events)
        std::cout << event.name << (event.label.empty() ? "" : "  " + event.label) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    auto options = parseOptions(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    return options->printPath.empty() ? serve(*options) : print(options->printPath);
}
