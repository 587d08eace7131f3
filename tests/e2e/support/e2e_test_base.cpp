/*
 * Judges a hoist run from outside, by its exit status, the window states its driver reports, the
 * telemetry that reached the collector and the files it installed. SetUp creates the sandbox, and
 * the fixture's launching and waiting helpers all work through it, so none of them may run
 * earlier. Expected events are built as lists of patterns, which eventsMatch walks alongside the
 * received list. The waits for an exit or a window record a test failure with the log when time
 * runs out, while waitForEvent just hands back what arrived.
 */
#include "tests/e2e/support/e2e_test_base.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <sstream>

namespace hoist::e2e {

namespace {

std::string suffix(bool firstRun) {
    return firstRun ? "_1st" : "";
}

// GoogleTest has a current test only while one is running (SetUp included); outside of that the
// pointer is null.
std::string testName() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "-" + info->name();
}

}  // namespace

std::vector<ExpectedEvent> launchEvents(bool firstRun) {
    const std::string s = suffix(firstRun);
    std::vector<ExpectedEvent> events;
    if (firstRun)
        events.push_back({"newuser"});
    events.push_back({"launch" + s});
    // The bar splits the whole pattern, so each alternative carries the suffix itself:
    // "intel_1st|M1_1st" on a first run.
    events.push_back({"intel" + s + "|M1" + s});
    events.push_back({"systemversion" + s, "v#_#_#"});
    events.push_back({"modelidentifier" + s, "*", true});  // only where a model is readable
    events.push_back({"initialized" + s});
    return events;
}

// The edition becomes part of the patterns: "official" gives "official_#", which accepts
// "official_12" but not "official_".
std::vector<ExpectedEvent> installEvents(bool firstRun, const std::string &edition) {
    const std::string s = suffix(firstRun);
    return {
        {"clickinstall" + s},
        {"startdownload" + s, edition},
        {"downloadplatform" + s, "intel|M1"},
        {"downloadsuccessed" + s, edition + "_#"},
        {"downloadresult" + s, "successed"},
        {"preStartInstall" + s},
        {"startInstall" + s},
        {"installsuccessed" + s, edition},
        {"opencurinstallapp" + s, edition + "successed"},
        {"launchedinstallapp" + s, edition + "successed"},
        {"quit" + s},
    };
}

// One cursor moves through the received events and never goes back. With A, optional B and C
// expected and A, C received, A moves it to 1, B does not fit and is passed over, C moves it to 2,
// and nothing is left over.
bool eventsMatch(const std::vector<tools::RecordedEvent> &received,
                 const std::vector<ExpectedEvent> &expected, const std::string &mustReach,
                 std::string *why) {
    size_t at = 0;
    // With no event to reach, a run may be cut off anywhere, even before its first event.
    bool reached = mustReach.empty();
    for (const auto &want : expected) {
        const bool fits = at < received.size() && patternMatches(want.name, received[at].name) &&
                          patternMatches(want.label, received[at].label);
        if (fits) {
            // This is a literal comparison, not a pattern match, so the caller passes the full
            // name with any "_1st".
            reached = reached || received[at].name == mustReach;
            ++at;
            continue;
        }
        // Must come before the test for a cut-off tail: a missing optional event at the end is
        // neither a cut nor a failure.
        if (want.optional)
            continue;
        if (at == received.size() && reached)
            return true;  // the tail was cut off after what had to arrive
        *why = "expected " + want.name + " [" + want.label + "] at position " + std::to_string(at) +
               ", received: " + describe(received);
        return false;
    }
    if (at != received.size()) {
        *why = "unexpected events after position " + std::to_string(at) + ": " + describe(received);
        return false;
    }
    return true;
}

namespace {

// Matches the whole text, not a part of it: each call handles one pattern character and leaves the
// rest to a recursive call, which lets "*" and "#" try several lengths.
bool globMatches(const char *pattern, const char *text) {
    switch (*pattern) {
        case '\0':
            return *text == '\0';
        case '*':
            for (const char *rest = text;; ++rest) {
                // Tried before the check for the end of the text, so that "*" can also stand for
                // nothing.
                if (globMatches(pattern + 1, rest))
                    return true;
                if (*rest == '\0')
                    return false;
            }
        case '#': {
            const char *end = text;
            while (std::isdigit(static_cast<unsigned char>(*end)))
                ++end;
            // Gives digits back one at a time but keeps at least one. "#5" against "125" first
            // takes all three, finds no 5 left, then takes "12" and matches.
            for (const char *stop = end; stop > text; --stop)
                if (globMatches(pattern + 1, stop))
                    return true;
            return false;
        }
        default:
            // At the end of the text the comparison fails, since the pattern character here is not
            // the terminator; the recursion cannot run past it.
            return *pattern == *text && globMatches(pattern + 1, text + 1);
    }
}

}  // namespace

// Tries the alternatives from left to right. An empty pattern is one empty alternative, so an
// expected event without a label accepts only an event without one.
bool patternMatches(const std::string &pattern, const std::string &text) {
    size_t begin = 0;
    for (;;) {
        size_t bar = pattern.find('|', begin);
        std::string alternative =
            pattern.substr(begin, bar == std::string::npos ? bar : bar - begin);
        if (globMatches(alternative.c_str(), text.c_str()))
            return true;
        if (bar == std::string::npos)
            return false;
        begin = bar + 1;
    }
}

std::string describe(const std::vector<tools::RecordedEvent> &events) {
    std::ostringstream out;
    for (const auto &event : events)
        out << event.name << (event.label.empty() ? "" : "(" + event.label + ")") << " ";
    return out.str();
}

long countNamed(const std::vector<tools::RecordedEvent> &events, const std::string &name) {
    return std::count_if(events.begin(), events.end(),
                         [&](const auto &event) { return event.name == name; });
}

void expectInstalledFrom(HoistSandbox &sandbox, const std::string &archive) {
    const std::string reference = sandbox.root() + "/reference";
    // Files left from another archive would survive the unpacking and then be reported as missing
    // from the installed copy.
    std::filesystem::remove_all(reference);
    SpawnOptions unzip;
    unzip.argv = {"/usr/bin/unzip", "-o", "-q", archive, "-d", reference};
    std::string error;
    auto status = runToEnd(unzip, std::chrono::seconds(60), &error);
    ASSERT_TRUE(status && status->succeeded()) << error;
    std::string difference;
    EXPECT_TRUE(sameTree(reference + "/Hoist Demo.app", sandbox.installedProduct(), &difference))
        << difference;
}

std::string editionOf(const std::string &startLine) {
    auto at = startLine.find("edition=");
    if (at == std::string::npos)
        return {};
    at += 8;
    // In "edition=release pid=7" the value starts at 8 and the space is at 15, giving 7
    // characters. Without a space the length exceeds what is left, and substr stops at the end of
    // the line.
    return startLine.substr(at, startLine.find(' ', at) - at);
}

int unusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes bind choose a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 9;  // discard: closed on any sane machine, should the probe fail
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

Json::Value EndToEndTest::waitForResultCode(int code, ChildProcess *hoist,
                                            std::chrono::seconds timeout) {
    const std::string shown = "(" + std::to_string(code) + ")";
    return waitForWindow(
        [&](const Json::Value &state) {
            // The parentheses are part of the search, so -30 is not found in "(-3001)".
            return DriverClient::outlet(state, "TextInfo")["text"].asString().find(shown) !=
                   std::string::npos;
        },
        "the result view with " + shown, timeout, hoist);
}

void EndToEndTest::SetUp() {
    requireEverythingOrSkip();
    // A skip or fatal failure in the helper only returns from the helper, so it has to be checked
    // here; the sandbox then stays null.
    if (IsSkipped() || HasFatalFailure())
        return;
    sandbox = std::make_unique<HoistSandbox>(testName());
    std::string error;
    // The server options are read here; a derived fixture has to set them before this call.
    ASSERT_TRUE(sandbox->setUp(&error, serverOptions)) << error;
}

void EndToEndTest::publishStandardServer(int ratio) {
    std::string error;
    ASSERT_TRUE(sandbox->publishProduct({"cdn", "dl"}, {}, &error)) << error;
    ASSERT_TRUE(sandbox->publishProduct({"cdn", "dl"}, {.edition = "release"}, &error)) << error;
    ASSERT_TRUE(sandbox->writeWebConfig(
        "{\"installConfig\":{\"install_B_ratio\":" + std::to_string(ratio) + "}}"));
}

std::unique_ptr<ChildProcess> EndToEndTest::start(const LaunchOptions &options) {
    std::string error;
    auto hoist = sandbox->launch(&error, options);
    // Does not end the test: the caller gets a null pointer and must check it, as runOnce does.
    EXPECT_TRUE(hoist) << error;
    return hoist;
}

ExitStatus EndToEndTest::waitForExit(ChildProcess &hoist, std::chrono::seconds timeout) {
    auto status = hoist.waitFor(timeout);
    if (!status) {
        ADD_FAILURE() << "hoist did not end within " << timeout.count() << " s; log:\n"
                      << sandbox->logText();
        return ExitStatus{};
    }
    return *status;
}

ExitStatus EndToEndTest::runOnce(const LaunchOptions &options) {
    auto hoist = start(options);
    if (!hoist)
        return ExitStatus{};
    return waitForExit(*hoist, std::chrono::seconds(90));
}

std::vector<tools::RecordedEvent> EndToEndTest::waitForEvent(
    const std::function<bool(const tools::RecordedEvent &)> &wanted) {
    std::vector<tools::RecordedEvent> events;
    // The result is ignored on purpose of the contract: after a timeout the last snapshot goes
    // back, and the caller checks what it holds.
    waitUntil(
        [&] {
            events = sandbox->collector().events();
            return std::any_of(events.begin(), events.end(), wanted);
        },
        std::chrono::seconds(10));
    return events;
}

Json::Value EndToEndTest::waitForWindow(const std::function<bool(const Json::Value &)> &holds,
                                        const std::string &what, std::chrono::seconds timeout,
                                        ChildProcess *hoist) {
    Json::Value last;
    // The wait also ends once hoist has exited, as no new state can follow. That is why the
    // condition is tested again below, to tell a match from an early end.
    bool seen = sandbox->driver().waitFor(
        [&](const Json::Value &state) { return holds(state) || (hoist && !hoist->running()); },
        timeout, &last);
    if (!seen || !holds(last)) {
        ADD_FAILURE() << "the window never showed " << what
                      << "; last state: " << last.toStyledString() << "\nlog:\n"
                      << sandbox->logText();
    }
    return last;
}

}  // namespace hoist::e2e
