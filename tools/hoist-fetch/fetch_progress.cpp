/*
 * Polls the engine's byte counters from a second thread and redraws one line on standard error.
 * The constructor starts the thread, run() sleeps on a condition variable between drawings, and
 * the destructor raises done_, joins the thread and then draws the final state itself. What
 * draw_once() reads and writes needs no lock, because after the start the owner's thread touches
 * it only once the join is over.
 */
#include "tools/hoist-fetch/fetch_progress.h"

#include <cstdio>

#include "installer/dlengine/dlengine.h"

namespace hoist::fetch {

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(200);  // as the installer polls

// "12.3 MiB": bytes in the largest binary unit that keeps the number below 1024.
void format_size(double bytes, char *out, size_t size) {
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    snprintf(out, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

void format_duration(double seconds, char *out, size_t size) {
    // 359999 seconds is 99:59:59, the longest time shown. draw_once() passes -1 while the rate is
    // zero, which gives dashes too.
    if (seconds < 0 || seconds > 359999) {
        snprintf(out, size, "--:--");
        return;
    }
    long s = static_cast<long>(seconds);
    // 3725 seconds gives 1:02:05, and 125 seconds gives 02:05.
    if (s >= 3600) {
        snprintf(out, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        snprintf(out, size, "%02ld:%02ld", s / 60, s % 60);
    }
}

}  // namespace

ProgressLine::ProgressLine(bool draw) : draw_(draw), thread_([this] { run(); }) {}

ProgressLine::~ProgressLine() {
    {
        // Set under the mutex, so run() cannot test done_, miss the notification and sleep out
        // another interval.
        std::lock_guard<std::mutex> guard(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
    if (draw_) {
        draw_once();
        fputc('\n', stderr);
    }
}

void ProgressLine::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, POLL_INTERVAL, [this] { return done_; })) {
        if (draw_) {
            draw_once();
        }
    }
}

// Called by the progress thread, and by the owner's thread once that thread has ended.
void ProgressLine::draw_once() {
    uint64_t done = 0, total = 0;
    dl_progress_bytes(&done, &total);
    // Without a total there is no share or time left to give, so the line stays undrawn.
    if (total == 0) {
        return;
    }
    if (first_seen_ == UINT64_MAX) {
        first_seen_ = done;
    }
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    // A download resumed at 40 MiB and now at 60 MiB has a rate made from 20 MiB.
    double rate = elapsed > 0 ? static_cast<double>(done - first_seen_) / elapsed : 0.0;
    double left = rate > 0 ? static_cast<double>(total - done) / rate : -1.0;
    char have[32], whole[32], speed[32], eta[32];
    format_size(static_cast<double>(done), have, sizeof(have));
    format_size(static_cast<double>(total), whole, sizeof(whole));
    format_size(rate, speed, sizeof(speed));
    format_duration(left, eta, sizeof(eta));
    double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    fprintf(stderr, "\r%5.1f%%  %s of %s  %s/s  %s left\033[K", percent, have, whole, speed, eta);
    fflush(stderr);
}

}  // namespace hoist::fetch
