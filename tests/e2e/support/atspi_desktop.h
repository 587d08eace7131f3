#pragma once
// A desktop a screen reader could use, for one test: an X server (Xvfb) on a free display, a
// session bus of its own (dbus-daemon) and the accessibility bus with its registry
// (at-spi-bus-launcher), all children of the test, ended by PID. Programs started with env()
// on top of their environment show their windows there and publish their accessible tree;
// tree() reads that tree as an AT-SPI client does (atspi_probe.py over python3-pyatspi), key()
// types one key through the registry (an XTest event, as a real keyboard makes it).

#include <json/json.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/support/child_process.h"

namespace hoist::e2e {

class AtSpiDesktop {
  public:
    // Whether this machine has what the desktop needs (Xvfb, dbus-daemon, the bus launcher,
    // python3 with pyatspi); otherwise *missing names the first thing absent.
    static bool available(std::string *missing);

    explicit AtSpiDesktop(const std::string &folder);
    ~AtSpiDesktop();
    AtSpiDesktop(const AtSpiDesktop &) = delete;
    AtSpiDesktop &operator=(const AtSpiDesktop &) = delete;

    bool start(std::string *error);
    // The variables that put a program on this desktop with its accessibility on.
    std::map<std::string, std::string> env() const;

    // The accessible tree of the application "hoist", or none while it is not on the bus.
    std::optional<Json::Value> tree();
    // Waits (at most `timeout`) for a tree that `holds` accepts; the last tree read, or null.
    Json::Value waitForTree(const std::function<bool(const Json::Value &)> &holds,
                            std::chrono::seconds timeout = std::chrono::seconds(30));
    bool key(const std::string &name);

  private:
    bool startX(std::string *error);
    std::optional<std::string> probe(const std::vector<std::string> &arguments);

    std::string folder_;   // logs and probe answers
    std::string sockets_;  // the session bus's and the accessibility bus's sockets
    std::string display_;
    std::string busAddress_;
    std::unique_ptr<ChildProcess> x_, bus_, atspi_;
};

// Every node of a tree, depth first.
std::vector<Json::Value> nodesOf(const Json::Value &tree);
// The showing nodes of `role` (named `name`, when given).
std::vector<Json::Value> showing(const Json::Value &tree, const std::string &role,
                                 const std::optional<std::string> &name = std::nullopt);
// The node that has the keyboard focus, or null.
Json::Value focused(const Json::Value &tree);
bool hasAction(const Json::Value &node, const std::string &action);

}  // namespace hoist::e2e
