#pragma once
// A child process started with posix_spawn: its own environment, its standard output and
// error appended to one file, a bounded wait, and a kill by its own PID only. The destructor
// ends a child that still runs (SIGKILL) and reaps it.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hoist::e2e {

struct SpawnOptions {
    std::vector<std::string> argv;           // argv[0] is the program's path
    std::map<std::string, std::string> env;  // set on top of this process's environment
    std::vector<std::string> unsetEnv;       // removed from it
    std::string outputPath;                  // stdout and stderr; /dev/null when empty
    std::string workingDirectory;            // unchanged when empty
};

struct ExitStatus {
    bool exited = false;  // ended through exit(); otherwise by `signal`
    int code = 0;
    int signal = 0;
    bool succeeded() const { return exited && code == 0; }
    std::string describe() const;
};

class ChildProcess {
  public:
    static std::unique_ptr<ChildProcess> spawn(const SpawnOptions &options, std::string *error);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the child has ended, waiting at most `timeout`.
    std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
    bool running();
    void sendSignal(int signal);

  private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    std::optional<ExitStatus> status_;
};

// Runs a program to its end (at most `timeout`); its output goes to `outputPath`.
std::optional<ExitStatus> runToEnd(const SpawnOptions &options, std::chrono::milliseconds timeout,
                                   std::string *error);

// Polls `ready` every 20 ms until it holds or `timeout` passes.
template <typename Ready>
bool waitUntil(Ready ready, std::chrono::milliseconds timeout);

}  // namespace hoist::e2e

#include <thread>

template <typename Ready>
bool hoist::e2e::waitUntil(Ready ready, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
