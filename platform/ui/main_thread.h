#pragma once
// Handing a step to the main thread, which alone touches widgets.

#include <functional>

namespace platform::ui {

bool isMainThread();
// Queues the step on the main thread's event loop and returns at once.
void runOnMainThread(std::function<void()> step);
// Runs the step on the main thread and waits for it; runs it directly on the main thread.
void runOnMainThreadAndWait(const std::function<void()> &step);

}  // namespace platform::ui
