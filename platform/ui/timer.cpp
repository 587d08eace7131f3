#include "platform/ui/timer.h"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>

namespace platform::ui {
namespace {

class QtTimer final : public Timer {
  public:
    QtTimer(double seconds, std::function<void()> tick)
        : tick_(std::move(tick)), timer_(new QTimer) {
        timer_->setInterval(static_cast<int>(std::lround(seconds * 1000.0)));
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, [this] { run(); });
        timer_->start();
    }
    // A tick may release its own timer: the QTimer goes later, once its signal has returned.
    ~QtTimer() override {
        timer_->disconnect();
        timer_->stop();
        timer_->deleteLater();
    }
    void fire() override { run(); }
    void invalidate() override {
        timer_->stop();
        valid_ = false;
    }
    bool isValid() const override { return valid_; }

  private:
    void run() {
        // The tick may invalidate (and release) this very timer: copy what is needed first.
        if (!valid_)
            return;
        auto tick = tick_;
        tick();
    }
    std::function<void()> tick_;
    QTimer *timer_;
    bool valid_ = true;
};

class QtTimerSource final : public TimerSource {
  public:
    std::unique_ptr<Timer> scheduleRepeating(double seconds, std::function<void()> tick) override {
        return std::make_unique<QtTimer>(seconds, std::move(tick));
    }
};

}  // namespace

TimerSource &TimerSource::mainRunLoop() {
    static QtTimerSource source;
    return source;
}

}  // namespace platform::ui
