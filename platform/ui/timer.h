#pragma once
// Repeating timers on the main thread's event loop, behind a source that tests replace with a
// hand-driven one.

#include <functional>
#include <memory>

namespace platform::ui {

class Timer {
  public:
    virtual ~Timer() = default;
    // Runs the tick now, outside the schedule; the schedule is unchanged.
    virtual void fire() = 0;
    // Stops the timer for good; later fires do nothing.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

class TimerSource {
  public:
    virtual ~TimerSource() = default;
    // A timer that runs `tick` every `seconds` on the main thread until invalidated.
    virtual std::unique_ptr<Timer> scheduleRepeating(double seconds,
                                                     std::function<void()> tick) = 0;

    // QTimer on the main thread's event loop.
    static TimerSource &mainRunLoop();
};

}  // namespace platform::ui
