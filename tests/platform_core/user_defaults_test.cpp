/*
 * Checks that boolean settings live in one file per domain, are seen by a new object for the same
 * domain, and are not lost when threads or processes write at once. The fixture points
 * XDG_CONFIG_HOME into a temporary folder, so these tests work on files of their own. The other
 * tests cover the modes of created files and folders and the environment variables that decide
 * where folders are.
 */
#include "platform/core/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "tests/support/temp_dir.h"

using platform::UserDefaults;

namespace {

class UserDefaultsTest : public testing::Test {
  protected:
    hoist::test::TempDir dir;
    // Must be declared after `dir`: members are initialised in declaration order, and this one
    // uses the folder's path. Destruction runs in reverse, so the variable is released before the
    // folder.
    hoist::test::ScopedEnv config{"XDG_CONFIG_HOME", dir.path() + "/config"};
};

// Returns 0 when the path cannot be examined, which matches none of the modes expected here, so a
// missing file fails the comparison.
mode_t modeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string key(int writer, int i) {
    // The underscore keeps the pairs apart: writer 1 with key 12 gives marker1_12 and writer 11
    // with key 2 gives marker11_2.
    return "marker" + std::to_string(writer) + "_" + std::to_string(i);
}

}  // namespace

TEST_F(UserDefaultsTest, BooleansPersistInTheDomainFile) {
    UserDefaults d("com.hoist.test");
    EXPECT_EQ(d.filePath(), dir.path() + "/config/com.hoist.test.plist");
    // A key that was never stored reads as false, the same answer as a stored false.
    EXPECT_FALSE(d.boolForKey("PreStartedx1.0"));
    EXPECT_TRUE(d.setBool("PreStartedx1.0", true));
    EXPECT_TRUE(d.setBool("off", false));

    UserDefaults again("com.hoist.test");
    EXPECT_TRUE(again.boolForKey("PreStartedx1.0"));
    EXPECT_FALSE(again.boolForKey("off"));
    // Another domain is another file.
    EXPECT_FALSE(UserDefaults("com.hoist.other").boolForKey("PreStartedx1.0"));
}

// The markers are the user's alone; so is a preferences folder made for them.
TEST_F(UserDefaultsTest, TheFileAndAFolderMadeForItAreTheUsersAlone) {
    UserDefaults d("com.hoist.test");
    ASSERT_TRUE(d.setBool("key", true));
    EXPECT_EQ(modeOf(dir.path() + "/config"), 0700);
    EXPECT_EQ(modeOf(d.filePath()), 0600);
    EXPECT_EQ(modeOf(d.filePath() + ".lock"), 0600);
}

// Folders made on the way get the mode asked for; those that exist keep theirs. Files written
// atomically get theirs whatever the umask.
TEST(Files, CreatedFoldersAndWrittenFilesGetTheirModes) {
    hoist::test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("kept").c_str(), 0755), 0);
    ASSERT_TRUE(platform::createDirectories(dir.file("kept/made/too"), 0700));
    EXPECT_EQ(modeOf(dir.file("kept")), 0755);
    EXPECT_EQ(modeOf(dir.file("kept/made")), 0700);
    EXPECT_EQ(modeOf(dir.file("kept/made/too")), 0700);
    EXPECT_TRUE(platform::createDirectories(dir.file("kept/made/too")));  // exists already
    ASSERT_TRUE(platform::writeFileAtomically(dir.file("kept/file"), "x"));
    // `kept/file` is a regular file, so no folder can be made beneath it.
    EXPECT_FALSE(platform::createDirectories(dir.file("kept/file/below")));
    // With the umask cleared, the modes seen are those the writer itself set. Under the common
    // umask 022 a requested 0666 would also end up as 0644 and hide the difference. Only EXPECT is
    // used until the umask is restored, because an early return would leave it changed for later
    // tests.
    const mode_t saved = ::umask(0);
    EXPECT_TRUE(platform::writeFileAtomically(dir.file("shared"), "x"));
    EXPECT_TRUE(platform::writeFileAtomically(dir.file("private"), "x", nullptr, 0600));
    ::umask(saved);
    EXPECT_EQ(modeOf(dir.file("shared")), 0644);
    EXPECT_EQ(modeOf(dir.file("private")), 0600);
}

TEST_F(UserDefaultsTest, DomainCannotLeaveThePreferencesFolder) {
    // Whatever the name is turned into, the file must sit directly in the preferences folder, not
    // in a subfolder or above it.
    UserDefaults d("../../etc/evil");
    EXPECT_EQ(platform::parentPath(d.filePath()), dir.path() + "/config");
}

TEST_F(UserDefaultsTest, UnreadableFileStartsEmptyAndIsKeptAside) {
    UserDefaults d("com.hoist.broken");
    dir.write("config/com.hoist.broken.plist", "not a plist at all");
    EXPECT_FALSE(d.boolForKey("k"));
    // Unreadable old content must not block writing: the store has to accept the key and give it
    // back.
    EXPECT_TRUE(d.setBool("k", true));
    EXPECT_TRUE(d.boolForKey("k"));
    // The unreadable bytes are kept aside, not lost.
    EXPECT_TRUE(platform::pathExists(dir.path() + "/config/com.hoist.broken.plist.unreadable"));
}

TEST_F(UserDefaultsTest, NoKeyIsLostBetweenThreads) {
    // All eight threads share this object and write 200 distinct keys. Each write adds to a common
    // file, so two unsynchronised read-and-rewrite steps would drop one of the keys.
    UserDefaults d("com.hoist.threads");
    constexpr int kThreads = 8, kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&d, t] {
            for (int i = 0; i < kKeys; ++i) {
                d.setBool(key(t, i), true);
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeys; ++i) {
            EXPECT_TRUE(d.boolForKey(key(t, i))) << key(t, i);
        }
    }
}

TEST_F(UserDefaultsTest, NoKeyIsLostBetweenTwoProcesses) {
    constexpr int kProcesses = 2, kKeys = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // Each child creates its own object after the fork, so the processes meet only through the
        // file. It leaves through _exit, which skips the exit handlers and destructors inherited
        // from the test process.
        if (pid == 0) {
            UserDefaults d("com.hoist.processes");
            bool ok = true;
            for (int i = 0; i < kKeys; ++i) {
                // setBool stands before && so that it still runs after an earlier failure.
                ok = d.setBool(key(p, i), true) && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The exit code is meaningful only if the child ended normally; one killed by a signal
        // counts as a failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    UserDefaults d("com.hoist.processes");
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kKeys; ++i) {
            EXPECT_TRUE(d.boolForKey(key(p, i))) << key(p, i);
        }
    }
}

TEST(Paths, FoldersFollowTheEnvironment) {
    hoist::test::ScopedEnv home("HOME", "/home/someone");
    {
        // The inner scope ends these two settings before the fallback cases below begin.
        hoist::test::ScopedEnv data("XDG_DATA_HOME", "/data");
        hoist::test::ScopedEnv apps("HOIST_APPLICATIONS_DIR", "/sandbox/Applications");
        EXPECT_EQ(platform::applicationSupportDirectory(), "/data");
        EXPECT_EQ(platform::applicationsDirectory(), "/sandbox/Applications");
    }
    // A relative path is treated as if the variable were unset, which leads back to .local/share
    // under HOME; an empty applications folder likewise yields the default.
    hoist::test::ScopedEnv relative("XDG_DATA_HOME", "relative/is/ignored");
    hoist::test::ScopedEnv apps("HOIST_APPLICATIONS_DIR", "");
    EXPECT_EQ(platform::applicationSupportDirectory(), "/home/someone/.local/share");
    EXPECT_EQ(platform::applicationsDirectory(), "/Applications");
}
