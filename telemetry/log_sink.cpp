#include "telemetry/log_sink.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tally {

namespace {

enum class Stream { Out, Err, Off };

std::mutex sinkLock;       // guards the two fields below
LogFn sinkFn = nullptr;    // any thread, through setLogSink
void *sinkUser = nullptr;  // passed to sinkFn

// $TALLY_LOG, read once: an unknown value keeps the default, standard output.
Stream defaultStream() {
    static const Stream stream = [] {
        const char *choice = std::getenv("TALLY_LOG");
        if (choice == nullptr) {
            return Stream::Out;
        }
        if (std::strcmp(choice, "off") == 0) {
            return Stream::Off;
        }
        return std::strcmp(choice, "stderr") == 0 ? Stream::Err : Stream::Out;
    }();
    return stream;
}

}  // namespace

void setLogSink(LogFn fn, void *user) {
    std::lock_guard<std::mutex> guard(sinkLock);
    sinkFn = fn;
    sinkUser = user;
}

void logLine(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogFn fn;
    void *user;
    {
        std::lock_guard<std::mutex> guard(sinkLock);
        fn = sinkFn;
        user = sinkUser;
    }
    if (fn != nullptr) {
        fn(user, line);
        return;
    }
    Stream stream = defaultStream();
    if (stream == Stream::Off) {
        return;
    }
    // Flushed at once: the host may redirect the stream into its log file and end without
    // flushing.
    FILE *out = stream == Stream::Err ? stderr : stdout;
    std::fprintf(out, "%s\n", line);
    std::fflush(out);
}

}  // namespace tally
