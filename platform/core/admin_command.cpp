#include "platform/core/admin_command.h"

#include <unistd.h>

namespace platform {

namespace {

constexpr const char *kPkexec = "/usr/bin/pkexec";

std::string trimmed(const std::string &text) {
    size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

}  // namespace

std::string adminFailureMessage(const TaskResult &result, bool throughPkexec) {
    if (!result.started)
        return result.error;
    std::string written = trimmed(result.output);
    if (!written.empty())
        return written;
    if (result.signal != 0)
        return "The command was ended by signal " + std::to_string(result.signal) + ".";
    if (throughPkexec && result.exitStatus == kPkexecDismissed)
        return "Request dismissed";
    if (throughPkexec && result.exitStatus == kPkexecNotAuthorised)
        return "Not authorized";
    return "The command exited with status " + std::to_string(result.exitStatus) + ".";
}

std::vector<std::string> SystemAdminCommand::commandFor(const std::string &program,
                                                        const std::vector<std::string> &arguments,
                                                        bool asRoot) {
    std::vector<std::string> command;
    if (!asRoot)
        command.push_back(kPkexec);
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

AdminCommandResult SystemAdminCommand::run(const std::string &program,
                                           const std::vector<std::string> &arguments) {
    const bool asRoot = ::geteuid() == 0;
    std::vector<std::string> command = commandFor(program, arguments, asRoot);
    std::vector<std::string> rest(command.begin() + 1, command.end());
    TaskResult result = taskRunner().run(command.front(), rest);
    AdminCommandResult answer;
    // pkexec's own refusals use these statuses; the helper never exits with them.
    answer.ran = result.started && result.signal == 0 &&
                 (asRoot || (result.exitStatus != kPkexecDismissed &&
                             result.exitStatus != kPkexecNotAuthorised));
    answer.exitStatus = result.exitStatus;
    answer.output = answer.ran ? trimmed(result.output) : adminFailureMessage(result, !asRoot);
    return answer;
}

}  // namespace platform
