#pragma once
// What both start routes of an install run share, and the hand-over of a run's last step.

#include <functional>

namespace hoist {

class AppDelegate;

enum class StartRoute {
    InstallButton,  // route A: the window's Install button
    AfterLaunch,    // route B: once the remote configuration has been fetched
};

// Main thread. Sends "clickinstall", shows the carousel and either installs a verified
// archive that is already on disk ("-2000") or starts a run on a thread of its own. A start
// while a run is under way is ignored, so that two runs never download into one file.
void startInstallRun(AppDelegate &app, StartRoute route);

// From the run's thread: queues the run's last step on the main thread without waiting; the
// run counts as under way until that step begins.
void finishRun(AppDelegate &app, std::function<void()> lastStep);

}  // namespace hoist
