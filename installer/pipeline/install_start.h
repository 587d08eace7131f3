#pragma once
// What both start routes of an install run share, and the hand-over of a run's last step.

#include <functional>

namespace hoist {

class AppDelegate;
struct RunState;

enum class StartRoute {
    InstallButton,  // route A: the window's Install button
    AfterLaunch,    // route B: once the remote configuration has been fetched
};

// Main thread. Sends "clickinstall", shows the carousel and either installs a verified
// archive that is already on disk ("-2000") or starts a run on a thread of its own. A start
// while a run is under way is ignored, so that two runs never download into one file.
void startInstallRun(AppDelegate &app, StartRoute route);

// From the run's thread: hands what the run produced to the main thread and queues the run's
// last step there without waiting. The main thread takes `run` into the controller's fields
// just before that step; the run counts as under way until then.
void finishRun(AppDelegate &app, RunState run, std::function<void()> lastStep);

}  // namespace hoist
