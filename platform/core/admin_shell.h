#pragma once
// Shell commands with administrator rights (the "do shell script ... with administrator
// privileges" of macOS): `pkexec /bin/sh -c TEXT`, so polkit asks for an
// administrator's password, or the text directly under /bin/sh when the process is already
// root. Every path placed into such a text must go through shellQuote.

#include <string>
#include <string_view>

#include "platform/core/task.h"

namespace platform {

struct AdminShellResult {
    bool succeeded = false;
    std::string message;  // on failure: what the command or pkexec wrote, else a short reason
};

// The seam the installer runs its privileged steps through; tests substitute a fake that
// records the texts and can refuse.
class AdminShell {
  public:
    virtual ~AdminShell() = default;
    virtual AdminShellResult run(const std::string &shellText) = 0;
};

// Runs through `runner` (not owned), or the process's taskRunner().
class SystemAdminShell : public AdminShell {
  public:
    explicit SystemAdminShell(TaskRunner *runner = nullptr) : runner_(runner) {}
    AdminShellResult run(const std::string &shellText) override;

    // The program and arguments that run the text: /bin/sh -c TEXT as root, else
    // pkexec /bin/sh -c TEXT.
    static std::vector<std::string> commandFor(const std::string &shellText, bool asRoot);

  private:
    TaskRunner *runner_;
};

// One shell word that /bin/sh reads back as exactly `text`: enclosed in single quotes, each
// single quote inside written as '\'' (close, escaped quote, reopen).
std::string shellQuote(std::string_view text);

}  // namespace platform
