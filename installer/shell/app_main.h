#pragma once
// The program entry's work: the main interface file, the controller and the launch callbacks.
class QApplication;
namespace hoist {
// Runs the installer in `application`; returns the event loop's status (the process normally
// ends through the controller's exit path instead).
int runApplication(QApplication &application);
}  // namespace hoist
