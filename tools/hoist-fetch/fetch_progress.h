// hoist-fetch's progress line on a terminal: share, size, rate and time left, redrawn in place
// from a thread of its own as the installer's progress timer polls; nothing when not drawing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace hoist::fetch {

class ProgressLine {
  public:
    explicit ProgressLine(bool draw);
    // Draws the last state and ends the line.
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

  private:
    void run();
    void draw_once();

    bool draw_;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    uint64_t first_seen_ = UINT64_MAX;  // bytes at the first poll: a resume's head start
    bool done_ = false;                 // guarded by mutex_; set by the owner's thread
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;  // started last, once the fields above exist
};

}  // namespace hoist::fetch
