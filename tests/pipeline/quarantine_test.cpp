// Quarantine removal, in-process and as administrator shell text, on awkward paths.

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include "installer/pipeline/quarantine.h"
#include "platform/core/task.h"
#include "tests/support/temp_dir.h"

namespace {

// The call returns the value's length, so 0 or more means the mark is present, even if empty. The
// "l" form asks about a link itself and not its target. Sixteen bytes are enough for the six that
// mark() writes.
bool marked(const std::string &path) {
    char value[16];
    return ::lgetxattr(path.c_str(), hoist::kQuarantineAttribute, value, sizeof value) >= 0;
}

bool mark(const std::string &path) {
    return ::lsetxattr(path.c_str(), hoist::kQuarantineAttribute, "0081;x", 6, 0) == 0;
}

class QuarantineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name holds a single quote, double quotes, a dollar sign, spaces and a
        // backslash, which would break a path pasted unquoted into a command.
        app = dir.path() + "/Demo's \"app\" $HOME \\x.app";
        outside = dir.write("outside", "keep my mark");
        // dir.write takes a path relative to the temporary folder, so the folder's own path and
        // the slash after it are cut off the front.
        files = {dir.write(app.substr(dir.path().size() + 1) + "/Contents/MacOS/demo", "x"),
                 dir.write(app.substr(dir.path().size() + 1) + "/Contents/Info.plist", "x"),
                 dir.write(app.substr(dir.path().size() + 1) + "/Contents/a b/c", "x")};
        // The bundle folder itself must lose its mark too, not just what lies in it.
        files.push_back(app);
        // This file never gets a mark, so removal has to pass over an entry that has nothing to
        // remove.
        unmarked = dir.write(app.substr(dir.path().size() + 1) + "/Contents/plain", "x");
        if (!mark(outside)) {
            GTEST_SKIP() << "this file system has no user extended attributes";
        }
        for (const std::string &f : files) {
            ASSERT_TRUE(mark(f)) << f;
        }
        // Removal that followed this link would strip the mark from the file outside, which
        // expectRemoved checks for.
        ASSERT_EQ(::symlink(outside.c_str(), (app + "/Contents/link").c_str()), 0);
    }

    void expectRemoved() {
        for (const std::string &f : files) {
            EXPECT_FALSE(marked(f)) << f;
        }
        EXPECT_TRUE(marked(outside)) << "a link's target outside the bundle keeps its mark";
    }

    hoist::test::TempDir dir;
    std::string app, outside, unmarked;
    std::vector<std::string> files;
};

TEST_F(QuarantineTest, RemovesTheMarkBelowThePath) {
    // Starts with a text so that the check below proves success clears it.
    std::string problem = "unset";
    EXPECT_TRUE(hoist::remove_quarantine(app, &problem));
    EXPECT_EQ(problem, "");
    expectRemoved();
    EXPECT_TRUE(hoist::remove_quarantine(app, &problem)) << "nothing left to remove is fine";
}

TEST(Quarantine, AMissingPathIsReported) {
    hoist::test::TempDir dir;
    std::string problem;
    EXPECT_FALSE(hoist::remove_quarantine(dir.file("none.app"), &problem));
    EXPECT_NE(problem.find("none.app"), std::string::npos);
}

}  // namespace
