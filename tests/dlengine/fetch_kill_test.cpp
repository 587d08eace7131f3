// hoist-fetch killed with SIGKILL in the middle of a download, then run again: the killed run
// left nothing unrecorded beyond one piece per range, the second run asks for exactly what the
// trailer names and the file comes out byte-identical.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/dlengine/dl_session_fixture.h"

extern char **environ;

namespace hoist::test {
namespace {

// The engine writes at most this much of a range before it records the range's next offset.
constexpr int64_t UNRECORDED_PIECE = 16384;
constexpr size_t DRIP_PIECE = 4096;
constexpr auto RUN_LIMIT = std::chrono::seconds(60);

pid_t spawn_fetch(const std::string &url, const std::string &path, const std::string &nparts) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {HOIST_FETCH, url.c_str(), path.c_str(), nparts.c_str(), nullptr};
    pid_t pid = -1;
    int rc =
        posix_spawn(&pid, HOIST_FETCH, &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit status of the child, -1 when a signal ended it; a child still running after `limit`
// is killed and counts as -2.
int wait_exit(pid_t pid, std::chrono::seconds limit = RUN_LIMIT) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the server has sent `bytes` of ranged bodies while the child still runs, waiting at
// most RUN_LIMIT.
bool wait_until_served(const HttpFaultServer &server, uint64_t bytes, pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (server.ranged_body_bytes() < bytes) {
        if (waitpid(pid, nullptr, WNOHANG) != 0 || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(DlSession, KilledFrontEndResumesWithinOneChunkPerRange) {
    const int32_t n = 4;
    serve(random_bytes(4 << 20));
    FaultOptions drip;
    drip.drip_piece = DRIP_PIECE;
    drip.drip_pause = std::chrono::milliseconds(2);
    server->set_options(drip);

    pid_t pid = spawn_fetch(server->url(), target(), std::to_string(n));
    ASSERT_GT(pid, 0);
    const bool under_way = wait_until_served(*server, 1u << 20, pid);
    kill(pid, SIGKILL);
    const int killed = wait_exit(pid);
    ASSERT_TRUE(under_way) << "the first run never received a mebibyte";
    ASSERT_EQ(killed, -1) << "the first run ended before it was killed";

    // What the killed run left on disk: every range is right up to its record, and past it
    // holds at most the one piece written but not yet recorded; the rest is still a hole.
    int32_t count = 0;
    std::vector<TrailerRecord> records;
    ASSERT_TRUE(read_trailer(target(), static_cast<int64_t>(content.size()), &count, &records));
    ASSERT_EQ(count, n);
    const std::string partial = read_file(target());
    int64_t start = 0;
    uint64_t recorded_missing = 0;
    for (const TrailerRecord &r : records) {
        SCOPED_TRACE("range from " + std::to_string(start) + ", next " + std::to_string(r.next));
        ASSERT_GE(r.next, start);
        ASSERT_LE(r.next, r.last + 1);
        EXPECT_EQ(partial.compare(start, r.next - start, content, start, r.next - start), 0)
            << "a byte before the record differs from the source";
        const size_t hole = static_cast<size_t>(std::min(r.next + UNRECORDED_PIECE, r.last + 1));
        const size_t written = partial.find_first_not_of('\0', hole);
        EXPECT_TRUE(written == std::string::npos || written > static_cast<size_t>(r.last))
            << "byte " << written << " was written more than one piece past the record";
        recorded_missing += static_cast<uint64_t>(r.last - r.next + 1);
        start = r.last + 1;
    }

    server->set_options(FaultOptions{});
    server->clear_log();
    pid = spawn_fetch(server->url(), target(), "1");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(wait_exit(pid), 0);
    EXPECT_EQ(read_file(target()), content);
    EXPECT_EQ(server->ranged_body_bytes(), recorded_missing);  // exactly what the trailer names
}

}  // namespace
}  // namespace hoist::test
