#pragma once
// The desktop workspace: opening addresses with the user's handler, launching bundles, and
// bringing a bundle that is already running to the front.

#include <sys/types.h>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class Workspace {
  public:
    virtual ~Workspace() = default;
    // Opens the address with the desktop's handler (xdg-open); true when it was handed over.
    virtual bool openURL(const std::string &url) = 0;
    // A running bundle is asked to come to the front; any other is launched.
    virtual bool openBundle(const std::string &bundlePath) = 0;
    // Executes the bundle's CFBundleExecutable detached; its process id in *pid.
    virtual bool launchBundle(const std::string &bundlePath, pid_t *pid = nullptr) = 0;

    static Workspace &shared();
};

class SystemWorkspace : public Workspace {
  public:
    using FrontRequest = std::function<bool(const std::string &bundlePath)>;

    bool openURL(const std::string &url) override;
    bool openBundle(const std::string &bundlePath) override;
    bool launchBundle(const std::string &bundlePath, pid_t *pid = nullptr) override;

    // How a running copy is asked to come to the front (the installer's local socket).
    void setFrontRequest(FrontRequest request) { frontRequest_ = std::move(request); }

  private:
    FrontRequest frontRequest_;
};

// The shared instance as a SystemWorkspace, to install the front request.
SystemWorkspace &systemWorkspace();

// Starts `argv[0]` (found on PATH) with the arguments in a new session without waiting for
// it, standard input, output and error on /dev/null; the child is reaped in the background.
// false when it cannot be started.
bool spawnDetached(const std::vector<std::string> &argv, pid_t *pid = nullptr);

}  // namespace platform
