/*
 * Starts programs with posix_spawn and turns what waitpid reports into an ExitStatus. spawn builds
 * the argument and environment arrays and returns the owner of the new PID. From then on running
 * is the one place that reaps the child, and it keeps the result in status_, which waitFor,
 * sendSignal and the destructor go by. runToEnd joins spawn and waitFor, and its child object ends
 * a program that outlives the timeout.
 */
#include "tests/e2e/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <set>

extern char **environ;

namespace hoist::e2e {

namespace {

// Inherited entries that are replaced or unset are dropped before the new ones are added, so an
// inherited PATH=/a with PATH=/b in env passes on only PATH=/b. A name in both unsetEnv and env
// ends up set.
std::vector<std::string> environmentFor(const SpawnOptions &options) {
    std::set<std::string> replaced(options.unsetEnv.begin(), options.unsetEnv.end());
    for (const auto &[name, value] : options.env)
        replaced.insert(name);
    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!replaced.count(text.substr(0, text.find('='))))
            entries.push_back(text);
    }
    for (const auto &[name, value] : options.env)
        entries.push_back(name + "=" + value);
    return entries;
}

// The pointers borrow the strings' buffers, so texts must outlive them and stay unchanged until
// the spawn call returns. The closing null marks the end of the array for posix_spawn.
std::vector<char *> pointersTo(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (auto &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// exit(3) gives exited true and code 3; death by SIGKILL gives exited false and signal 9.
ExitStatus decode(int status) {
    ExitStatus out;
    if (WIFEXITED(status)) {
        out.exited = true;
        out.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
    }
    return out;
}

}  // namespace

std::string ExitStatus::describe() const {
    return exited ? "exit status " + std::to_string(code)
                  : "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions &options, std::string *error) {
    if (options.argv.empty()) {
        *error = "no program given";
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = options.outputPath.empty() ? "/dev/null" : options.outputPath;
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // File actions run in the order added: descriptor 1 must already be open here for 2 to share
    // its file and append position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Coming after the opens, this leaves a relative outputPath resolved against the parent's
    // directory, while a relative argv[0] is looked up in the new one.
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = environmentFor(options);
    auto argvPointers = pointersTo(args);
    auto envPointers = pointersTo(env);
    pid_t pid = 0;
    int result = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argvPointers.data(),
                             envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        *error = "cannot start " + args[0] + ": " + std::strerror(result);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
    if (running()) {
        sendSignal(SIGKILL);
        waitFor(std::chrono::seconds(10));
    }
}

std::optional<ExitStatus> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    waitUntil([this] { return !running(); }, timeout);
    return status_;
}

bool ChildProcess::running() {
    if (status_)
        return false;
    int status = 0;
    pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
        status_ = decode(status);
        return false;
    }
    // Something else has reaped the child, so its real status is lost. The default ExitStatus ends
    // the polling and does not count as success.
    if (result < 0 && errno == ECHILD) {
        status_ = ExitStatus{};
        return false;
    }
    return true;
}

// Once the child is reaped its PID may be given to another process, so nothing is sent after that.
void ChildProcess::sendSignal(int signal) {
    if (!status_)
        kill(pid_, signal);
}

std::optional<ExitStatus> runToEnd(const SpawnOptions &options, std::chrono::milliseconds timeout,
                                   std::string *error) {
    auto child = ChildProcess::spawn(options, error);
    if (!child)
        return std::nullopt;
    auto status = child->waitFor(timeout);
    if (!status)
        *error = options.argv[0] + " did not end within " + std::to_string(timeout.count()) + " ms";
    return status;
}

}  // namespace hoist::e2e
