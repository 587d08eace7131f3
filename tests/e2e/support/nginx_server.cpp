/*
 * Drives one nginx through a shell script and reads what it did from files under the prefix
 * folder. start() runs the script to its end and then takes the port from a file there, so url()
 * has a usable address once start() has succeeded. stop() and restart() run the same script with
 * the same prefix. The log, the PID file and /proc are read afresh on each query, with nothing
 * cached.
 */
#include "tests/e2e/support/nginx_server.h"

#include <dirent.h>
#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "tests/e2e/support/child_process.h"
#include "tests/e2e/support/e2e_paths.h"
#include "tools/tally-collector/recorded_events.h"

namespace hoist::e2e {

namespace {

// Gives an empty string for a file that cannot be opened, which atoi() and atol() in the callers
// turn into 0.
std::string firstLine(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The parent PID from /proc/PID/stat ("pid (comm) state ppid ..."; comm may hold spaces).
pid_t parentOf(pid_t pid) {
    std::string stat = firstLine("/proc/" + std::to_string(pid) + "/stat");
    // Searched from the right because comm may itself hold a ")": "42 (a) b) S 7 ..." leaves " S 7
    // ...", so state is S and the parent is 7.
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

}  // namespace

NginxServer::NginxServer(std::string prefix, std::string documentRoot, NginxOptions options)
    : prefix_(std::move(prefix)), documentRoot_(std::move(documentRoot)), options_(options) {}

NginxServer::~NginxServer() {
    stop();
}

bool NginxServer::start(std::string *error) {
    SpawnOptions spawn;
    spawn.argv = {"/bin/bash", demoServerScript(), "start", prefix_, documentRoot_};
    if (options_.port > 0)
        spawn.argv.push_back(std::to_string(options_.port));
    if (!options_.limitRate.empty())
        spawn.env["DEMO_SERVER_LIMIT_RATE"] = options_.limitRate;
    spawn.env["DEMO_SERVER_WORKERS"] = std::to_string(options_.workers);
    spawn.outputPath = prefix_ + ".start.log";
    auto status = runToEnd(spawn, std::chrono::seconds(30), error);
    // Without a status the text in *error is left to runToEnd(); with a failing one, the first
    // line of nginx's error log is added.
    if (!status || !status->succeeded()) {
        if (status)
            *error = "demo-server.sh start failed (" + status->describe() +
                     "): " + firstLine(prefix_ + "/error.log");
        return false;
    }
    port_ = std::atoi(firstLine(prefix_ + "/port").c_str());
    running_ = port_ > 0;
    if (!running_)
        *error = "demo-server.sh wrote no port";
    return running_;
}

void NginxServer::stop() {
    // port_ keeps its value after a stop, which restart() depends on.
    if (!running_)
        return;
    SpawnOptions spawn;
    spawn.argv = {"/bin/bash", demoServerScript(), "stop", prefix_};
    std::string error;
    runToEnd(spawn, std::chrono::seconds(30), &error);
    running_ = false;
}

bool NginxServer::restart(std::string *error) {
    stop();
    // Pins the port of the first start: with port 0 asked and 40123 chosen, the script now gets
    // 40123, and addresses handed out earlier stay valid.
    options_.port = port_;
    return start(error);
}

std::string NginxServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<AccessEntry> NginxServer::accessLog() const {
    std::vector<AccessEntry> entries;
    std::ifstream in(prefix_ + "/access.log");
    std::string line;
    while (std::getline(in, line)) {
        // A line that is no JSON object, such as one still being written, is skipped. A missing
        // key reads as an empty text or 0.
        std::optional<Json::Value> parsed = tools::parseJson(line);
        if (!parsed || !parsed->isObject())
            continue;
        const Json::Value &value = *parsed;
        AccessEntry entry;
        entry.method = value["method"].asString();
        entry.uri = value["uri"].asString();
        entry.status = value["status"].asInt();
        entry.bodyBytes = value["body_bytes_sent"].asUInt64();
        entry.range = value["range"].asString();
        entries.push_back(entry);
    }
    return entries;
}

uint64_t NginxServer::bodyBytesServed(const std::string &uriPrefix) const {
    uint64_t total = 0;
    for (const auto &entry : accessLog())
        if (entry.uri.rfind(uriPrefix, 0) == 0)
            total += entry.bodyBytes;
    return total;
}

pid_t NginxServer::masterPid() const {
    return static_cast<pid_t>(std::atol(firstLine(prefix_ + "/nginx.pid").c_str()));
}

std::vector<pid_t> NginxServer::workerPids() const {
    std::vector<pid_t> workers;
    const pid_t master = masterPid();
    std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
    // A master of 0 must stop here: parentOf() also gives 0 for processes it cannot read, and
    // those would match.
    if (!proc || master <= 0)
        return workers;
    while (dirent *entry = readdir(proc.get())) {
        // Names such as "self" or "meminfo" become 0 and are dropped by the test below.
        pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid > 0 && parentOf(pid) == master)
            workers.push_back(pid);
    }
    return workers;
}

}  // namespace hoist::e2e
