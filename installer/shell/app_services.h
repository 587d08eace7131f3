#pragma once
// The outside world as the controller sees it. Every member has a real default (see
// AppServices::system()); a test replaces the ones it needs to observe or steer.

#include <functional>
#include <string>

namespace platform {
class SystemInformation;
class RunningApplications;
class Workspace;
class AdminCommand;
namespace ui {
class TimerSource;
}
}  // namespace platform

namespace hoist {

class RandomSource;

struct AppServices {
    platform::SystemInformation *systemInformation = nullptr;
    platform::RunningApplications *runningApplications = nullptr;
    platform::Workspace *workspace = nullptr;
    platform::ui::TimerSource *timers = nullptr;

    // Points standard output and standard error at the log file, appending.
    std::function<void(const std::string &logPath)> redirectLog;
    // Blocks the calling thread (the pause before the exit).
    std::function<void(double seconds)> pause;
    // Ends the process with the status at once (_exit: no static destructor runs under the
    // threads that may still be running).
    std::function<void(int status)> endProcess;
    // Percentage of the current download: the engine's dl_progress.
    std::function<double()> downloadProgress;
    // Runs the work on a new detached thread (the web-configuration thread, install runs).
    std::function<void(std::function<void()> work)> detachThread;

    // Install pipeline; nullptr (or empty) means the system's own.
    platform::AdminCommand *adminCommand = nullptr;  // the install helper with administrator rights
    RandomSource *editionRandom = nullptr;           // the draw of the A/B split
    // Whether the user may write into a folder (access W_OK): the privilege choice.
    std::function<bool(const std::string &path)> folderIsWritable;

    // The services of the running system.
    static AppServices system();
};

}  // namespace hoist
