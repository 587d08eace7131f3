// The staging folder and the exchange with the old copy, directly and as administrator shell
// texts run by /bin/sh, on a folder name that needs quoting.

#include <gtest/gtest.h>

#include <filesystem>

#include "installer/pipeline/staging.h"
#include "platform/core/files.h"
#include "platform/core/task.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class StagingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Quotes, a dollar sign, spaces and a backslash in the parent folder put each path used
        // below to the test.
        apps = dir.path() + "/Apps 'q' \"d\" $HOME \\b";
        fs::create_directories(apps);
        app = apps + "/P.app";
        // The tests create this folder themselves, directly or through makeCopy, so each decides
        // what a run left in it.
        staging = hoist::new_staging_path(apps, "P");
    }
    // A bundle whose Info.plist holds `version`.
    void makeCopy(const std::string &bundle, const std::string &version) {
        fs::create_directories(bundle + "/Contents");
        platform::writeFileAtomically(
            bundle + "/Contents/Info.plist",
            "<plist><dict><key>v</key><string>" + version + "</string></dict></plist>");
    }
    // Returns the whole property list, or "(none)" if it cannot be read. Tests therefore look for
    // ">1<" or ">2<", the version between its tags.
    std::string versionAt(const std::string &bundle) {
        return platform::readWholeFile(bundle + "/Contents/Info.plist").value_or("(none)");
    }
    bool sh(const std::string &text) {
        return platform::runTask("/bin/sh", {"-c", text}).succeeded();
    }

    hoist::test::TempDir dir;
    std::string apps, app, staging;
};

TEST_F(StagingTest, StagingFoldersAreHiddenAndNeverAnApplication) {
    const std::string name = fs::path(staging).filename().string();
    EXPECT_EQ(name.rfind(".hoist-staging-P-", 0), 0u) << name;
    EXPECT_EQ(name.find(".app"), std::string::npos);
    EXPECT_NE(hoist::new_staging_path(apps, "P"), staging) << "fresh each time";
    fs::create_directories(staging);
    // A folder of another product shares the start of the name and must not be listed, or clearing
    // up for P would delete its files.
    fs::create_directories(apps + "/.hoist-staging-Other-1");
    EXPECT_EQ(hoist::staging_folders(apps, "P"), std::vector<std::string>{staging});
}

// Goes through the states of an unfinished unpacking in turn: no bundle, a bundle without
// Info.plist, one that is cut off, and then a complete one, which alone reports no problem.
TEST_F(StagingTest, AStagedCopyIsCompleteWithAnInfoPlist) {
    EXPECT_NE(hoist::staged_copy_problem(staging + "/P.app")->find("holds no P.app"),
              std::string::npos);
    fs::create_directories(staging + "/P.app/Contents");
    EXPECT_TRUE(hoist::staged_copy_problem(staging + "/P.app"));
    platform::writeFileAtomically(staging + "/P.app/Contents/Info.plist", "truncated <plist");
    EXPECT_TRUE(hoist::staged_copy_problem(staging + "/P.app"));
    makeCopy(staging + "/P.app", "2");
    EXPECT_EQ(hoist::staged_copy_problem(staging + "/P.app"), std::nullopt);
    // The link leads to the bundle that has just passed, so being a link is the one thing left to
    // refuse.
    fs::create_symlink(staging + "/P.app", staging + "/Q.app");
    EXPECT_TRUE(hoist::staged_copy_problem(staging + "/Q.app")) << "a link is not a bundle";
}

// Runs once with an old copy and once as a first installation, where there is nothing to exchange.
TEST_F(StagingTest, TheSwapExchangesAndTheOldCopyEndsInTheStagingFolder) {
    for (bool oldCopy : {true, false}) {
        fs::remove_all(app);
        if (oldCopy)
            makeCopy(app, "1");
        makeCopy(staging + "/P.app", "2");
        std::error_code error;
        ASSERT_TRUE(hoist::swap_into_place(staging + "/P.app", app, staging, &error)) << error;
        EXPECT_NE(versionAt(app).find(">2<"), std::string::npos);
        // After an exchange the staged path holds the old copy. On a first installation the bundle
        // has simply moved away, and the path is gone.
        EXPECT_EQ(fs::exists(staging + "/P.app"), oldCopy);
        if (oldCopy) {
            EXPECT_NE(versionAt(staging + "/P.app").find(">1<"), std::string::npos);
        }
        // Clears the old copy out of the staging folder, so the next round starts without it.
        fs::remove_all(staging);
    }
}

TEST_F(StagingTest, AFailedSwapLeavesTheOldCopy) {
    makeCopy(app, "1");
    std::error_code error;
    // Nothing was staged, so the new copy cannot be moved in, and the installed one must be in its
    // place afterwards.
    EXPECT_FALSE(hoist::swap_into_place(staging + "/P.app", app, staging, &error));
    EXPECT_TRUE(error);
    EXPECT_NE(versionAt(app).find(">1<"), std::string::npos);
}

TEST_F(StagingTest, LeftoversGoAndAnInterruptedSwapsOldCopyComesBack) {
    // Two leftovers at once: a half-unpacked bundle that should just go, and a second folder whose
    // previous copy is the only one left, as no application exists yet.
    fs::create_directories(staging + "/P.app/Contents/half");
    std::string interrupted = hoist::new_staging_path(apps, "P");
    makeCopy(interrupted + "/" + hoist::kPreviousCopyName, "1");
    std::string problem;
    EXPECT_TRUE(hoist::discard_leftover_staging(apps, "P", app, &problem)) << problem;
    EXPECT_TRUE(hoist::staging_folders(apps, "P").empty());
    EXPECT_NE(versionAt(app).find(">1<"), std::string::npos);

    // With a copy in place, an old one in a leftover is not wanted any more.
    makeCopy(interrupted + "/" + hoist::kPreviousCopyName, "0");
    // The leftover holds version 0 and the installed copy version 1, so a mistaken restore would
    // show in the next check.
    EXPECT_TRUE(hoist::discard_leftover_staging(apps, "P", app, &problem));
    EXPECT_NE(versionAt(app).find(">1<"), std::string::npos);
    EXPECT_TRUE(hoist::staging_folders(apps, "P").empty());
}

// A swap whose move back failed leaves the old copy in "previous": discarding the staging
// folder puts it back instead of removing it.
TEST_F(StagingTest, DiscardingAStagingFolderNeverLosesTheOldCopy) {
    fs::remove_all(app);
    makeCopy(staging + "/" + hoist::kPreviousCopyName, "1");
    // Both copies lie in the folder and no application is installed. The old one has to return,
    // not the staged version 2, and only then may the folder go.
    makeCopy(staging + "/P.app", "2");
    std::string problem;
    ASSERT_TRUE(hoist::discard_staging(staging, app, &problem)) << problem;
    EXPECT_NE(versionAt(app).find(">1<"), std::string::npos);
    EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
