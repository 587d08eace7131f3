// Exclusive creation of a file: one winner among racing writers, never half a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/core/files.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::CreateOutcome;

// The iteration order is unspecified, so the result is only fit for comparison with lists of at
// most one name. A leftover temporary file would show up as an extra element.
std::vector<std::string> folderNames(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(CreateFileExclusively, CreatesOnceAndLeavesAnExistingFileAlone) {
    hoist::test::TempDir dir;
    const std::string path = dir.file("id.plist");
    std::string error;
    EXPECT_EQ(platform::createFileExclusively(path, "first", 0600, &error), CreateOutcome::Created)
        << error;
    // The second call differs in both content and mode; neither may reach the file, which the
    // checks below expect to hold "first" with mode 0600.
    EXPECT_EQ(platform::createFileExclusively(path, "second", 0644), CreateOutcome::Exists);
    EXPECT_EQ(platform::readWholeFile(path), "first");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"id.plist"});  // no temporaries
}

TEST(CreateFileExclusively, NoFolderFails) {
    hoist::test::TempDir dir;
    std::string error;
    EXPECT_EQ(platform::createFileExclusively(dir.file("missing/id.plist"), "x", 0600, &error),
              CreateOutcome::Failed);
    // "missing" is the name of the absent folder, so the message is expected to mention the path.
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(CreateFileExclusively, OneWinnerAmongRacingWriters) {
    hoist::test::TempDir dir;
    const std::string path = dir.file("id.plist");
    constexpr int kWriters = 16;
    std::atomic<int> created{0}, existed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            // Each writer spins until the flag is set after the last thread was started. Without
            // this gate early threads could finish before later ones exist, and there would be
            // hardly any race.
            while (!go.load())
                std::this_thread::yield();
            auto outcome =
                platform::createFileExclusively(path, "writer " + std::to_string(i), 0600);
            ++(outcome == CreateOutcome::Created ? created : existed);
        });
    }
    go.store(true);
    for (auto &writer : writers)
        writer.join();
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(existed.load(), kWriters - 1);
    // rfind with position 0 can match only at the start, which makes this a prefix test: the
    // content must begin like one writer's text.
    EXPECT_EQ(platform::readWholeFile(path)->rfind("writer ", 0), 0u);
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"id.plist"});
}

}  // namespace
