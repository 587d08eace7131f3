#pragma once
// A program run with administrator rights (the "with administrator privileges" of macOS):
// `pkexec PROGRAM ARGS...`, so polkit asks for an administrator's password once, or the
// program directly when this process is already root. The arguments reach the program as an
// argument vector; no shell reads them.

#include <string>
#include <vector>

#include "platform/core/task.h"

namespace platform {

// Exit statuses pkexec keeps for itself: the request was dismissed, or not authorised.
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorised = 127;

struct AdminCommandResult {
    bool ran = false;     // the program ran with the rights (whatever its status)
    int exitStatus = -1;  // the program's exit status when it ran
    std::string output;   // what it (or pkexec, when it did not run) wrote, trimmed
};

// The seam the installer's one privileged step goes through; tests substitute their own.
class AdminCommand {
  public:
    virtual ~AdminCommand() = default;
    virtual AdminCommandResult run(const std::string &program,
                                   const std::vector<std::string> &arguments) = 0;
};

// Runs through the process's taskRunner().
class SystemAdminCommand : public AdminCommand {
  public:
    AdminCommandResult run(const std::string &program,
                           const std::vector<std::string> &arguments) override;

    // The command line: PROGRAM ARGS as root, else /usr/bin/pkexec PROGRAM ARGS.
    static std::vector<std::string> commandFor(const std::string &program,
                                               const std::vector<std::string> &arguments,
                                               bool asRoot);
};

// How a failed command reads in a log line and an event label: what it wrote, or how it ended.
std::string adminFailureMessage(const TaskResult &result, bool throughPkexec);

}  // namespace platform
