// hoist-fetch URL [PATH] [NPARTS]: runs one download with the installer's engine, shows its
// progress on a terminal, prints the result code and its meaning, and exits 1 on failure.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "installer/dlengine/dlengine.h"

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(200);  // as the installer polls
constexpr int BAR_WIDTH = 40;

void usage(void) {
    fprintf(stderr,
            "usage: hoist-fetch URL [PATH] [NPARTS]\n"
            "  PATH    target file (default: the name the server or the URL gives)\n"
            "  NPARTS  number of ranges fetched in parallel (default 1)\n");
}

bool parse_nparts(const char *text, int32_t *nparts) {
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    // Each test stops a different input: errno a number too large for long, end == text a text
    // without digits such as an empty one, *end trailing characters as in "4x", and the range
    // zero, negatives and values the int32_t cast would change.
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > INT32_MAX) {
        return false;
    }
    *nparts = static_cast<int32_t>(value);
    return true;
}

void draw_bar(double percent) {
    // The cast drops the fraction: 50 gives 20 cells and 99.9 gives 39 of 40, so the bar is full
    // only from 100 up.
    int filled = static_cast<int>(percent / 100.0 * BAR_WIDTH);
    char bar[BAR_WIDTH + 1];
    for (int i = 0; i < BAR_WIDTH; ++i) {
        bar[i] = i < filled ? '#' : '-';
    }
    bar[BAR_WIDTH] = '\0';
    fprintf(stderr, "\r[%s] %5.1f%%", bar, percent);
    fflush(stderr);
}

// Polls dl_progress from its own thread, as the installer's progress timer does.
class ProgressPoller {
  public:
    explicit ProgressPoller(bool draw) : draw_(draw), thread_([this] { run(); }) {}
    ~ProgressPoller() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        if (draw_) {
            draw_bar(dl_progress());
            fputc('\n', stderr);
        }
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for gives up the mutex while it sleeps and returns done_, so a timeout leads to
        // another round, and the destructor's notify ends the loop without waiting out the
        // interval.
        while (!wake_.wait_for(lock, POLL_INTERVAL, [this] { return done_; })) {
            double percent = dl_progress();
            if (draw_) {
                draw_bar(percent);
            }
        }
    }

    bool draw_;
    bool done_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Declared last so that it is built last: run() starts at once and uses the members above.
    std::thread thread_;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 4) {
        usage();
        return 2;
    }
    // An empty PATH counts as none, so NPARTS can be given without choosing a file name.
    const char *path = argc >= 3 && argv[2][0] != '\0' ? argv[2] : nullptr;
    int32_t nparts = 1;
    if (argc == 4 && !parse_nparts(argv[3], &nparts)) {
        fprintf(stderr, "hoist-fetch: NPARTS must be a whole number from 1 up: %s\n", argv[3]);
        return 2;
    }
    int32_t result = 0;
    {
        // The block ends the poller before dl_release, so its thread cannot call dl_progress after
        // the release.
        ProgressPoller poller(isatty(STDERR_FILENO) != 0);
        result = dl_download(argv[1], path, nparts);
    }
    dl_release();
    printf("result %d: %s\n", result, dl_result_text(result));
    return result == 0 ? 0 : 1;
}
