/*
 * Gives a test a private desktop and reads the accessibility tree of the programs shown on it.
 * start() brings up an X server, then a session bus, then the accessibility launcher, which needs
 * the addresses of both; the program under test joins them through env(). Each question or key
 * press runs a Python helper once, and its output file carries the answer back. The functions at
 * the end search the JSON trees so obtained and need no running desktop.
 */
#include "tests/e2e/support/atspi_desktop.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace hoist::e2e {
namespace fs = std::filesystem;

namespace {

constexpr const char *kXvfb = "/usr/bin/Xvfb";
constexpr const char *kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char *kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char *kPython = "/usr/bin/python3";

// A file that is missing or empty gives an empty string, so a log can be quoted in an error
// without checking for it first.
std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Stops at the first thing lacking and names it; the argument is left alone when everything is
// there.
bool AtSpiDesktop::available(std::string *missing) {
    for (const char *program : {kXvfb, kDbusDaemon, kBusLauncher, kPython}) {
        if (access(program, X_OK) != 0) {
            *missing = program;
            return false;
        }
    }
    // This one is a Python package, not a program, so its folder is looked for instead of an
    // executable.
    if (!fs::exists("/usr/lib/python3/dist-packages/pyatspi")) {
        *missing = "python3-pyatspi";
        return false;
    }
    return true;
}

AtSpiDesktop::AtSpiDesktop(const std::string &folder) : folder_(folder) {
    fs::create_directories(folder_);
    // Socket paths must stay short (108 bytes), shorter than the sandbox's folders are.
    char pattern[] = "/tmp/hoist-bus-XXXXXX";
    // mkdtemp writes the final name into the array itself. A constructor cannot return an error,
    // so a failure leaves the member empty and start() reports it.
    if (mkdtemp(pattern) != nullptr)
        sockets_ = pattern;
}

// The children end in the reverse order of their start, each asked first (an X server
// killed outright leaves its lock file behind): the registry before the buses it talks to,
// the X server last.
AtSpiDesktop::~AtSpiDesktop() {
    // Empty slots are passed over, so this also cleans up after a start() that stopped halfway.
    for (auto *child : {&atspi_, &bus_, &x_}) {
        if (*child) {
            (*child)->sendSignal(SIGTERM);
            (*child)->waitFor(std::chrono::seconds(5));
            child->reset();
        }
    }
    // Removed only after the children have ended, as their sockets lie inside; the error code
    // keeps the destructor from throwing.
    if (!sockets_.empty()) {
        std::error_code ignored;
        fs::remove_all(sockets_, ignored);
    }
}

// A display number that no other X server holds: the first whose lock file is absent and
// whose server then comes up (another test may take the same number at the same moment).
bool AtSpiDesktop::startX(std::string *error) {
    // The process id spreads the starting points of parallel tests over 70 to 119: process 1234
    // begins at 104.
    for (int number = 70 + static_cast<int>(getpid() % 50); number < 400; ++number) {
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            continue;
        const std::string display = ":" + std::to_string(number);
        SpawnOptions options;
        options.argv = {kXvfb, display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        options.outputPath = folder_ + "/xvfb.log";
        auto x = ChildProcess::spawn(options, error);
        if (!x)
            return false;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        // The socket alone proves nothing, since another server may have made it. The wait ends at
        // the socket or at our server's exit, and the second look at running() rejects a server
        // that lost the race; the loop then tries the next number.
        if (waitUntil([&] { return fs::exists(socket) || !x->running(); },
                      std::chrono::seconds(10)) &&
            x->running()) {
            display_ = display;
            x_ = std::move(x);
            return true;
        }
    }
    *error = "no X display could be started";
    return false;
}

bool AtSpiDesktop::start(std::string *error) {
    if (!startX(error))
        return false;
    if (sockets_.empty()) {
        *error = "no folder for the sockets";
        return false;
    }
    const std::string socket = sockets_ + "/session";
    // Set before env() is called below, which hands it on. The socket's path is 29 characters
    // long, well under the limit.
    busAddress_ = "unix:path=" + socket;
    SpawnOptions bus;
    // Without forking, the daemon stays our direct child, so the destructor's signal and wait
    // reach it.
    bus.argv = {kDbusDaemon, "--session", "--nofork", "--nopidfile", "--address=" + busAddress_};
    bus.outputPath = folder_ + "/dbus.log";
    bus_ = ChildProcess::spawn(bus, error);
    if (!bus_ || !waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(10))) {
        *error += " the session bus did not start: " + readAll(bus.outputPath);
        return false;
    }
    SpawnOptions atspi;
    atspi.argv = {kBusLauncher, "--launch-immediately"};
    atspi.env = env();
    // The launcher's own socket goes into the short folder too. env() does not include this
    // variable, so probe() sets it to the same value.
    atspi.env["XDG_RUNTIME_DIR"] = sockets_;
    atspi.outputPath = folder_ + "/atspi.log";
    atspi_ = ChildProcess::spawn(atspi, error);
    // True means that the launcher was spawned, not that it answers yet; waitForTree() bridges the
    // gap.
    return atspi_ != nullptr;
}

// Meaningful only after start() has filled in the display and the bus address. The last two make
// Qt draw through X and publish its accessibility tree with no screen reader present.
std::map<std::string, std::string> AtSpiDesktop::env() const {
    return {{"DISPLAY", display_},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
            {"QT_QPA_PLATFORM", "xcb"},
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
}

std::optional<std::string> AtSpiDesktop::probe(const std::vector<std::string> &arguments) {
    SpawnOptions options;
    options.argv = {kPython, HOIST_ATSPI_PROBE};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.env = env();
    options.env["XDG_RUNTIME_DIR"] = sockets_;
    options.outputPath = folder_ + "/probe.out";
    // The last answer is removed first, so that it cannot be taken for this one's.
    fs::remove(options.outputPath);
    std::string error;
    const auto status = runToEnd(options, std::chrono::seconds(30), &error);
    if (!status || !status->succeeded())
        return std::nullopt;
    return readAll(options.outputPath);
}

std::optional<Json::Value> AtSpiDesktop::tree() {
    const auto text = probe({"tree"});
    if (!text)
        return std::nullopt;
    Json::Value tree;
    std::istringstream in(*text);
    Json::CharReaderBuilder reader;
    std::string errors;
    if (!Json::parseFromStream(reader, in, &tree, &errors))
        return std::nullopt;
    return tree;
}

// Returns the last tree read even when the time runs out, or a null value if none could be read,
// so the caller must check the condition again. A failed read just counts as not yet.
Json::Value AtSpiDesktop::waitForTree(const std::function<bool(const Json::Value &)> &holds,
                                      std::chrono::seconds timeout) {
    Json::Value last;
    waitUntil(
        [&] {
            const auto current = tree();
            if (!current)
                return false;
            last = *current;
            return holds(last);
        },
        timeout);
    return last;
}

bool AtSpiDesktop::key(const std::string &name) {
    return probe({"key", name}).has_value();
}

// Lists each node before its children without recursion. Children are pushed last to first so that
// they come off in order: a root with A, which holds A1, and B gives root, A, A1, B.
std::vector<Json::Value> nodesOf(const Json::Value &tree) {
    std::vector<Json::Value> nodes;
    std::vector<const Json::Value *> stack{&tree};
    while (!stack.empty()) {
        const Json::Value *node = stack.back();
        stack.pop_back();
        // A null tree, as after a wait that read nothing, therefore gives an empty list.
        if (!node->isObject())
            continue;
        nodes.push_back(*node);
        const Json::Value &children = (*node)["children"];
        for (Json::ArrayIndex i = children.size(); i > 0; --i)
            stack.push_back(&children[i - 1]);
    }
    return nodes;
}

// Without a name, any name matches; role and name are compared whole. A node lacking one of these
// fields is read as false or empty text.
std::vector<Json::Value> showing(const Json::Value &tree, const std::string &role,
                                 const std::optional<std::string> &name) {
    std::vector<Json::Value> found;
    for (const Json::Value &node : nodesOf(tree)) {
        if (node["showing"].asBool() && node["role"].asString() == role &&
            (!name || node["name"].asString() == *name))
            found.push_back(node);
    }
    return found;
}

// Frames and applications are passed over in favour of the widget inside them; null if no such
// node has the focus.
Json::Value focused(const Json::Value &tree) {
    for (const Json::Value &node : nodesOf(tree)) {
        if (node["focused"].asBool() && node["role"].asString() != "frame" &&
            node["role"].asString() != "application")
            return node;
    }
    return Json::Value();
}

bool hasAction(const Json::Value &node, const std::string &action) {
    for (const Json::Value &name : node["actions"]) {
        if (name.asString() == action)
            return true;
    }
    return false;
}

}  // namespace hoist::e2e
