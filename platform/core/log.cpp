/*
 * Writes log lines to standard error, each headed by local time, process name and process id.
 * logFormat expands its arguments into a string and passes it to logLine, which does the writing.
 */
#include "platform/core/log.h"

#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

namespace {

std::string processName() {
    char buf[256];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return "hoist";
    }
    std::string path(buf, static_cast<size_t>(n));
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
    // text.
    return path.substr(path.find_last_of('/') + 1);
}

std::string stamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    // The remainder is the part within the second: 1234567 ms gives 567.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    return buf;
}

}  // namespace

void logLine(std::string_view text) {
    static const std::string name = processName();
    std::string line = stamp() + " " + name + "[" + std::to_string(::getpid()) + "] ";
    line.append(text);
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A failed write drops the rest of the line silently, since there is nowhere left to
        // report it.
        if (n <= 0) {
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void logFormat(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This first pass only measures the text. It uses up its argument list, hence the copy; the
    // second pass needs args untouched.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    logLine(text);
}

}  // namespace platform
