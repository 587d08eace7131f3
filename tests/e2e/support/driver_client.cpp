/*
 * Talks to the driver through three files in one folder: the current state and the history are
 * read, and commands are appended. Every call opens its file anew and keeps nothing between calls,
 * so waitFor sees changes by reading the state again at each poll. The static helpers work on a
 * state already read.
 */
#include "tests/e2e/support/driver_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "tests/e2e/support/child_process.h"
#include "tools/tally-collector/recorded_events.h"

namespace hoist::e2e {

std::optional<Json::Value> DriverClient::state() const {
    std::ifstream in(folder_ + "/state.json");
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return tools::parseJson(text.str());
}

// A missing file gives an empty list, and a line that does not parse is skipped, so the result can
// be shorter than the file.
std::vector<Json::Value> DriverClient::history() const {
    std::vector<Json::Value> states;
    std::ifstream in(folder_ + "/states.jsonl");
    std::string line;
    while (std::getline(in, line))
        if (auto value = tools::parseJson(line))
            states.push_back(*value);
    return states;
}

// An unreadable state counts as not yet. On a timeout *last still has the latest state that was
// read, or its earlier value if there was none.
bool DriverClient::waitFor(const std::function<bool(const Json::Value &)> &holds,
                           std::chrono::milliseconds timeout, Json::Value *last) const {
    return waitUntil(
        [&] {
            auto current = state();
            if (!current)
                return false;
            if (last)
                *last = *current;
            return holds(*current);
        },
        timeout);
}

bool DriverClient::command(const std::string &line) const {
    int fd = open((folder_ + "/commands").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return false;
    const std::string text = line + "\n";
    // The line and its newline go out in one write on an appending descriptor; a short write is
    // reported as failure.
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// Looking up an absent key in a const Json::Value gives null, so an unknown outlet comes back as
// null and outletVisible turns it into false.
Json::Value DriverClient::outlet(const Json::Value &state, const char *name) {
    return state["main"]["outlets"][name];
}

bool DriverClient::outletVisible(const Json::Value &state, const char *name) {
    return outlet(state, name)["visible"].asBool();
}

bool DriverClient::hasAlertContaining(const Json::Value &state, const std::string &text) {
    for (const auto &alert : state["alerts"])
        if (alert["text"].asString().find(text) != std::string::npos ||
            alert["informativeText"].asString().find(text) != std::string::npos)
            return true;
    return false;
}

bool DriverClient::hasDialog(const Json::Value &state) {
    return state["dialogs"].isArray() && !state["dialogs"].empty();
}

}  // namespace hoist::e2e
