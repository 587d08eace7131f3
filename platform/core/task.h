#pragma once
// Running a tool as a child process (the NSTask with a pipe of macOS): the
// arguments go to the program as an argument vector, never through a shell, and standard
// output and standard error share one pipe that is read while the child runs, so a chatty
// tool can never stall on a full pipe.

#include <string>
#include <vector>

namespace platform {

struct TaskResult {
    bool started = false;  // false: the program could not be started (see error)
    int exitStatus = -1;   // the child's exit status; -1 when it ended by a signal
    int signal = 0;        // the signal that ended the child, or 0
    std::string output;    // everything the child wrote to standard output and standard error
    std::string error;     // why it could not be started or waited for

    bool succeeded() const { return started && signal == 0 && exitStatus == 0; }
};

// The seam the installer runs its tools through; tests substitute a recording fake.
class TaskRunner {
  public:
    virtual ~TaskRunner() = default;
    // Runs `program` (an absolute path) with `arguments` (argv[1...]) and waits for it.
    // Standard input is /dev/null.
    virtual TaskResult run(const std::string &program,
                           const std::vector<std::string> &arguments) = 0;
};

// posix_spawn with the process's environment.
class SystemTaskRunner : public TaskRunner {
  public:
    TaskResult run(const std::string &program, const std::vector<std::string> &arguments) override;
};

// The runner in use: SystemTaskRunner unless a test installed another one.
TaskRunner &taskRunner();
// Installs `runner` (not owned; nullptr restores the system runner). For tests.
void setTaskRunner(TaskRunner *runner);

// Runs the program directly with SystemTaskRunner.
TaskResult runTask(const std::string &program, const std::vector<std::string> &arguments);

}  // namespace platform
