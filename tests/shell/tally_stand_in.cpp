// A stand-in for libTally with the three exports the installer binds. Every call is appended
// as one tab-separated line to the file named by TALLY_STAND_IN_RECORD, and printed on
// standard output (so the installer's log shows the library's stream too). A close that comes
// while an event call is still inside the library is recorded as "close-while-busy": the real
// library would free what that call is using.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void record(const std::string &line) {
    if (const char *path = std::getenv("TALLY_STAND_IN_RECORD")) {
        if (FILE *file = std::fopen(path, "a")) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
    std::printf("tally stand-in: %s\n", line.c_str());
    std::fflush(stdout);
}

std::atomic<int> eventsInProgress{0};

std::string text(const char *s) {
    return s != nullptr ? s : "(null)";
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int TallyInitialize(const char *measurement,
                                                           const char *productId,
                                                           const char *productGuid) {
    // The API secret is never recorded: only the shape and the measurement id before "##".
    const char *separator = measurement != nullptr ? std::strstr(measurement, "##") : nullptr;
    const bool shaped = separator != nullptr && std::strncmp(measurement, "G-", 2) == 0;
    record("initialize\t" + text(productId) + "\t" + text(productGuid) + "\t" +
           (shaped ? "measurement" : "no-measurement") + "\t" +
           (separator != nullptr ? std::string(measurement, separator) : std::string("none")));
    return 0;
}

__attribute__((visibility("default"))) void TallyCoreEventEx(const char *category,
                                                             const char *action, const char *label,
                                                             int value, const char **params,
                                                             int paramCount) {
    ++eventsInProgress;
    record("event\t" + text(category) + "\t" + text(action) + "\t" + text(label) + "\t" +
           std::to_string(value) + "\t" + (params == nullptr ? "none" : "params") + "\t" +
           std::to_string(paramCount));
    --eventsInProgress;
}

__attribute__((visibility("default"))) void TallyClose() {
    record(eventsInProgress.load() == 0 ? "close" : "close-while-busy");
}
}
