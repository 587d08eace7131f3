/*
 * Runs a program as a child process and collects its output and its way of ending.
 * SystemTaskRunner::run makes a pipe, spawns the child with the write end as its output, reads
 * until the pipe closes and then reaps the child; that order matters. Callers normally go through
 * taskRunner(), which consults one process-wide pointer that setTaskRunner changes.
 */
#include "platform/core/task.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char **environ;

namespace platform {

namespace {

// Null stands for the system runner. The atomic covers the pointer alone, so an installed runner
// must outlive its use.
std::atomic<TaskRunner *> g_runner{nullptr};

std::string systemError(const char *what, int code) {
    return std::string(what) + ": " + std::strerror(code);
}

// The child starts with no blocked signals and default dispositions, whatever the threads of
// the parent (Qt's among them) have set.
void prepareAttributes(posix_spawnattr_t *attributes) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attributes, &none);
    sigset_t defaults;
    // SIGKILL and SIGSTOP are taken out because their dispositions cannot be changed.
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(attributes, &defaults);
    // Without these flags posix_spawn ignores both signal sets.
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The duplicates on descriptors 1 and 2 lose the close-on-exec flag, so they survive in the
// program while the original pipe ends close.
void prepareFiles(posix_spawn_file_actions_t *actions, int writeEnd) {
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions, writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions, writeEnd, STDERR_FILENO);
}

// Ends when all copies of the write end are closed, so a descendant of the child that still holds
// one prolongs the reading. A read error other than EINTR keeps what has arrived.
void readAll(int fd, std::string &out) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

void waitForChild(pid_t pid, TaskResult &result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = systemError("waitpid", errno);
            return;
        }
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

}  // namespace

TaskResult SystemTaskRunner::run(const std::string &program,
                                 const std::vector<std::string> &arguments) {
    TaskResult result;
    int pipeEnds[2];
    // Close-on-exec keeps children started by other threads from inheriting the write end and
    // delaying end of file here.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.error = systemError("pipe", errno);
        return result;
    }
    std::vector<char *> argv;
    // The casts only satisfy the signature. The pointers refer to the caller's strings, which stay
    // alive throughout the call.
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    prepareFiles(&actions, pipeEnds[1]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    prepareAttributes(&attributes);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // posix_spawn returns its error code, so errno is not used. The parent's write end is closed
    // by now; otherwise readAll would never see end of file.
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        result.error = systemError(program.c_str(), spawned);
        return result;
    }
    result.started = true;
    readAll(pipeEnds[0], result.output);
    ::close(pipeEnds[0]);
    waitForChild(pid, result);
    return result;
}

TaskRunner &taskRunner() {
    static SystemTaskRunner system;
    TaskRunner *runner = g_runner.load();
    return runner ? *runner : system;
}

void setTaskRunner(TaskRunner *runner) {
    g_runner.store(runner);
}

// Ignores a runner installed through setTaskRunner.
TaskResult runTask(const std::string &program, const std::vector<std::string> &arguments) {
    return SystemTaskRunner().run(program, arguments);
}

}  // namespace platform
