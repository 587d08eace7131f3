/*
 * Runs a shell text as root and reduces the outcome to success or one message. run picks the
 * command line by the effective user id, passes it to the given or the process-wide TaskRunner,
 * and asks failureMessage for a text only when the task failed. Callers apply shellQuote to single
 * words before they assemble the text.
 */
#include "platform/core/admin_shell.h"

#include <unistd.h>

namespace platform {

namespace {

constexpr const char *kShell = "/bin/sh";
constexpr const char *kPkexec = "/usr/bin/pkexec";

std::string trimmed(const std::string &text) {
    size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// The order of the tests matters: a command that never started has only result.error, the
// command's own words say more than a number, and a signal is named before any exit status.
std::string failureMessage(const TaskResult &result) {
    if (!result.started) {
        return result.error;
    }
    std::string written = trimmed(result.output);
    if (!written.empty()) {
        return written;
    }
    if (result.signal != 0) {
        return "The command was ended by signal " + std::to_string(result.signal) + ".";
    }
    return "The command exited with status " + std::to_string(result.exitStatus) + ".";
}

}  // namespace

std::vector<std::string> SystemAdminShell::commandFor(const std::string &shellText, bool asRoot) {
    if (asRoot) {
        return {kShell, "-c", shellText};
    }
    return {kPkexec, kShell, "-c", shellText};
}

AdminShellResult SystemAdminShell::run(const std::string &shellText) {
    std::vector<std::string> command = commandFor(shellText, ::geteuid() == 0);
    std::vector<std::string> arguments(command.begin() + 1, command.end());
    TaskRunner &runner = runner_ ? *runner_ : taskRunner();
    TaskResult result = runner.run(command.front(), arguments);
    if (result.succeeded()) {
        return {true, ""};
    }
    return {false, failureMessage(result)};
}

std::string shellQuote(std::string_view text) {
    std::string out = "'";
    // For example, it's becomes 'it'\''s', and an empty text becomes '', which is still one word.
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

}  // namespace platform
