/*
 * Checks which unzip path is chosen when a system tool and a helper inside a bundle may each be
 * present, absent or unusable. For each table row a fresh temporary folder is filled with both
 * candidates, the bundle is opened, and the returned path is compared with the expected one. No
 * tool is run; only its path, kind and permissions matter.
 */
#include "platform/core/unzip_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/core/bundle.h"
#include "tests/support/temp_dir.h"

namespace {

enum class Tool { Missing, Executable, NotExecutable, Folder };

// Puts a tool of the given kind at `path`.
void place(const hoist::test::TempDir &dir, const std::string &name, Tool kind) {
    const std::string path = dir.file(name);
    switch (kind) {
        case Tool::Missing:
            return;
        case Tool::Folder:
            // A failed ASSERT returns from this helper only, and the calling test continues.
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            return;
        case Tool::Executable:
        case Tool::NotExecutable:
            dir.write(name, "#!/bin/sh\n");
            // The mode is set explicitly so that it does not depend on the umask or on how the
            // file was written.
            ASSERT_EQ(::chmod(path.c_str(), kind == Tool::Executable ? 0755 : 0644), 0);
            return;
    }
}

}  // namespace

TEST(UnzipTool, TheSystemToolFirstThenTheBundlesHelper) {
    struct Case {
        const char *what;
        Tool system;
        Tool helper;
        bool withBundle;
        bool expectHelper;
    };
    const Case cases[] = {
        {"the system's tool wins over the helper", Tool::Executable, Tool::Executable, true, false},
        {"no system tool: the bundle's helper", Tool::Missing, Tool::Executable, true, true},
        {"a system path that is a folder is no tool", Tool::Folder, Tool::Executable, true, true},
        {"a helper without execute permission is not used", Tool::Missing, Tool::NotExecutable,
         true, false},
        {"neither: the system path, so the failure names it", Tool::Missing, Tool::Missing, true,
         false},
        {"no bundle: the system path", Tool::Missing, Tool::Missing, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hoist::test::TempDir dir;
        place(dir, "system-unzip", c.system);
        // This write also brings Stub.app/Contents into being, which the mkdir below needs because
        // it creates a single level.
        dir.write("Stub.app/Contents/Info.plist", "");
        ASSERT_EQ(::mkdir(dir.file("Stub.app/Contents/Helpers").c_str(), 0755), 0);
        place(dir, "Stub.app/Contents/Helpers/unzip", c.helper);
        std::optional<platform::Bundle> bundle = platform::Bundle::open(dir.file("Stub.app"));
        ASSERT_TRUE(bundle);

        // The bundle is opened in every case; a case without one passes a null pointer, although
        // the folder still exists on disk.
        const std::string chosen =
            platform::chooseUnzipTool(dir.file("system-unzip"), c.withBundle ? &*bundle : nullptr);
        EXPECT_EQ(chosen, c.expectHelper ? dir.file("Stub.app/Contents/Helpers/unzip")
                                         : dir.file("system-unzip"));
    }
}
