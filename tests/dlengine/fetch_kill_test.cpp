// hoist-fetch killed with SIGKILL in the middle of a download, then run again: the file comes
// out byte-identical and the second run fetches little more than what was missing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/dlengine/dl_session_fixture.h"

extern char **environ;

namespace hoist::test {
namespace {

constexpr uint64_t LIBCURL_CHUNK = 16384;  // most bytes libcurl hands over per write
constexpr size_t DRIP_PIECE = 4096;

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

int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    while (server->ranged_body_bytes() < (1u << 20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGKILL);
    wait_exit(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server notices the end
    uint64_t served_first = server->ranged_body_bytes();

    int32_t count = 0;
    std::vector<TrailerRecord> records;
    ASSERT_TRUE(read_trailer(target(), static_cast<int64_t>(content.size()), &count, &records));
    ASSERT_EQ(count, n);
    uint64_t recorded_missing = 0;
    for (const TrailerRecord &r : records) {
        recorded_missing += static_cast<uint64_t>(r.last - r.next + 1);
    }

    server->set_options(FaultOptions{});
    server->clear_log();
    pid = spawn_fetch(server->url(), target(), "1");
    ASSERT_EQ(wait_exit(pid), 0);
    EXPECT_EQ(read_file(target()), content);
    uint64_t served_again = server->ranged_body_bytes();
    EXPECT_EQ(served_again, recorded_missing);  // exactly what the trailer names
    // Bytes the first run may have received but not recorded: one chunk per range, plus what
    // was still in flight on each connection when the process died.
    uint64_t missing = content.size() - served_first;
    EXPECT_LE(served_again, missing + n * (LIBCURL_CHUNK + 2 * DRIP_PIECE));
}

}  // namespace
}  // namespace hoist::test
