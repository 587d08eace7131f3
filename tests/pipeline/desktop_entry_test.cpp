// The desktop entry of an installed bundle: its Exec starts exactly the bundle's executable
// whatever the folder is called, its icon is the bundle's own PNG or SVG or the default, and
// Debian's desktop-file-validate accepts every entry made.

#include "installer/pipeline/desktop_entry.h"
#include "installer/pipeline/install_helper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/files.h"
#include "platform/core/plist.h"
#include "tests/pipeline/desktop_entry_check.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace hoist::test {
namespace {

// <folder>/<name>.app with an executable and the Info.plist keys given.
std::string writeBundle(const std::string &folder, const std::string &name,
                        const platform::PlistDictionary &info) {
    // The parent folders are made as needed, and a second call with the same folder and name
    // rewrites the files in place. Failures are recorded with EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    const std::string app = folder + "/" + name + ".app";
    fs::create_directories(app + "/Contents/MacOS");
    fs::create_directories(app + "/Contents/Resources");
    EXPECT_TRUE(platform::writePlistXmlAtomically(app + "/Contents/Info.plist", info));
    // Mode 0755 makes the script executable, as a bundle's program has to be.
    EXPECT_TRUE(
        platform::writeFileAtomically(app + "/Contents/MacOS/run", "#!/bin/sh\n", nullptr, 0755));
    return app;
}

// The smallest set of keys that makes an entry; tests change or erase one of them at a time. "run"
// must stay the name of the script writeBundle() writes.
platform::PlistDictionary infoOf(const std::string &name) {
    return {{"CFBundleName", name},
            {"CFBundleIdentifier", "com.example.tiny"},
            {"CFBundleExecutable", "run"}};
}

TEST(DesktopEntry, ExecStartsTheBundlesExecutableWhateverTheFolderIsCalled) {
    TempDir dir;
    // Each name holds characters with a meaning in one of the Exec layers: blanks split arguments,
    // quotes, "$", backticks and backslashes need escaping inside quotes, and "%f" would be a
    // field code unless written "%%f". The last name is UTF-8 beyond ASCII.
    for (const std::string folder :
         {"Applications", "Apps with spaces", "q 'single' \"double\"", "dollar $HOME `tick`",
          "back\\slash", "per%cent %f", "Prog\xc3\xa4mme"}) {
        SCOPED_TRACE(folder);
        const std::string app = writeBundle(dir.file(folder), "Tiny", infoOf("Tiny"));
        std::string why;
        std::optional<DesktopEntry> entry = desktop_entry_for(app, &why);
        ASSERT_TRUE(entry) << why;
        // The file name comes from the identifier alone, so every folder in this loop writes the
        // same entry file and replaces the one before.
        EXPECT_EQ(entry->fileName, "com.example.tiny.desktop");
        EXPECT_EQ(desktopExecProgram(desktopValue(entry->text, "Exec")),
                  app + "/Contents/MacOS/run");
        ASSERT_TRUE(write_desktop_entry(dir.file("entries/applications"), *entry, &why)) << why;
        const std::string written = dir.file("entries/applications/com.example.tiny.desktop");
        platform::TaskResult valid = validateDesktopEntry(written);
        // The validator can print warnings and still exit with zero, so silence is required as
        // well as success.
        EXPECT_TRUE(valid.succeeded() && valid.output.empty())
            << valid.output << platform::readWholeFile(written).value_or("");
        // The mask keeps only the nine permission bits. They must be exactly 0644: a desktop
        // running as another user has to read the entry, and only its owner may write it.
        EXPECT_EQ(fs::status(written).permissions() & fs::perms::all,
                  fs::perms(0644) & fs::perms::all);
    }
}

TEST(DesktopEntry, TheIconIsTheBundlesPngOrSvgElseTheDefault) {
    struct Case {
        const char *name;
        const char *iconFile;  // CFBundleIconFile; nullptr: none
        const char *present;   // file written in Contents/Resources; nullptr: none
        const char *expected;  // file name in Resources, or nullptr for the default
    } cases[] = {
        {"a png named whole", "tiny.png", "tiny.png", "tiny.png"},
        {"a png named without extension", "tiny", "tiny.png", "tiny.png"},
        {"an svg", "tiny", "tiny.svg", "tiny.svg"},
        {"a macOS icns", "tiny.icns", "tiny.icns", nullptr},
        {"a missing file", "tiny.png", nullptr, nullptr},
        {"a name leaving the folder", "../tiny.png", nullptr, nullptr},
        {"no icon named", nullptr, nullptr, nullptr},
    };
    // A new folder for each case keeps a picture from an earlier case from standing in for a
    // missing one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        platform::PlistDictionary info = infoOf("Tiny");
        if (c.iconFile)
            info["CFBundleIconFile"] = std::string(c.iconFile);
        const std::string app = writeBundle(dir.path(), "Tiny", info);
        if (c.present) {
            // The content is no real picture, so the choice can rest only on the file's name and
            // presence. That is why "tiny.icns" falls back to the default although the file
            // exists.
            ASSERT_TRUE(
                platform::writeFileAtomically(app + "/Contents/Resources/" + c.present, "picture"));
        }
        std::string why;
        std::optional<DesktopEntry> entry = desktop_entry_for(app, &why);
        ASSERT_TRUE(entry) << why;
        EXPECT_EQ(desktopValue(entry->text, "Icon"), c.expected
                                                         ? app + "/Contents/Resources/" + c.expected
                                                         : std::string(kDefaultDesktopIcon));
        ASSERT_TRUE(write_desktop_entry(dir.file("applications"), *entry, &why)) << why;
        platform::TaskResult valid =
            validateDesktopEntry(dir.file("applications/" + entry->fileName));
        EXPECT_TRUE(valid.succeeded() && valid.output.empty()) << valid.output;
    }
}

TEST(DesktopEntry, NamesAndBundlesThatCannotMakeAnEntry) {
    TempDir dir;
    // Kept as it is, the line break would give the entry a second Exec key of the bundle's
    // choosing. It is removed and the two parts join into one harmless Name value.
    platform::PlistDictionary twoLines = infoOf("Tiny\nExec=/bin/false");
    std::string why;
    auto entry = desktop_entry_for(writeBundle(dir.file("a"), "Tiny", twoLines), &why);
    ASSERT_TRUE(entry) << why;
    EXPECT_EQ(desktopValue(entry->text, "Name"), "TinyExec=/bin/false") << "one line only";
    // desktopValue() returns the first matching line, so an Exec smuggled in ahead of the real one
    // would show up here.
    EXPECT_EQ(desktopExecProgram(desktopValue(entry->text, "Exec")),
              dir.file("a") + "/Tiny.app/Contents/MacOS/run");

    platform::PlistDictionary noName = infoOf("");
    entry = desktop_entry_for(writeBundle(dir.file("b"), "Folder Name", noName), &why);
    ASSERT_TRUE(entry) << why;
    EXPECT_EQ(desktopValue(entry->text, "Name"), "Folder Name");

    // The identifier becomes a file name, so a name without a dot, one with path steps and one
    // with a line end are all refused.
    for (const char *identifier : {"", "noDots", "com.example/../x", "com.example.tiny\n"}) {
        platform::PlistDictionary info = infoOf("Tiny");
        info["CFBundleIdentifier"] = std::string(identifier);
        // Cleared so that the text searched below comes from this identifier and not from the one
        // before.
        why.clear();
        EXPECT_FALSE(desktop_entry_for(writeBundle(dir.file("c"), "Tiny", info), &why))
            << identifier;
        EXPECT_NE(why.find("CFBundleIdentifier"), std::string::npos) << why;
    }
    // A bundle that names no executable gives Exec nothing to start, so no entry is made, just as
    // for a bundle that does not exist.
    platform::PlistDictionary noExecutable = infoOf("Tiny");
    noExecutable.erase("CFBundleExecutable");
    EXPECT_FALSE(desktop_entry_for(writeBundle(dir.file("d"), "Tiny", noExecutable), &why));
    EXPECT_FALSE(desktop_entry_for(dir.file("missing.app"), &why));
}

}  // namespace
}  // namespace hoist::test

namespace hoist::test {
namespace {

// The helper takes a desktop entries folder only as an absolute ".../applications" folder, so
// the one argument that makes root write somewhere new cannot name just any folder.
TEST(InstallHelperArguments, TheDesktopEntriesFolderIsAnApplicationsFolderOrNothing) {
    // All other fields hold acceptable values, with digests of 32 and 64 hexadecimal digits, so
    // the folder alone decides each case.
    InstallHelperRequest request;
    request.archive = "/home/u/.local/share/x/HoistDemo.zip";
    request.applications = "/Applications";
    request.product = "Hoist Demo";
    request.md5 = std::string(32, 'a');
    request.sha256 = std::string(64, 'b');
    request.size = 10;
    struct {
        const char *folder;
        bool accepted;
    } cases[] = {
        {"/usr/local/share/applications", true},
        {"/srv/test root/share/applications", true},
        {"/etc/cron.d", false},
        {"applications", false},
        {"/usr/local/share/../../etc/applications", false},
        {"/usr/local/share/applications/", false},
    };
    // Each folder goes through the real argument list and back, which tests the writer and the
    // parser together. "/usr/local/share/../../etc/applications" is absolute and ends correctly
    // but leads to /usr/etc/applications, so ".." is refused; a trailing slash is refused too,
    // while a blank in the path is fine.
    for (const auto &c : cases) {
        request.desktopEntries = c.folder;
        InstallHelperRequest parsed;
        std::string why;
        EXPECT_EQ(parse_install_helper_arguments(install_helper_arguments(request), &parsed, &why),
                  c.accepted)
            << c.folder;
        if (c.accepted) {
            EXPECT_EQ(parsed.desktopEntries, c.folder);
        }
    }
    std::vector<std::string> empty = install_helper_arguments(request);
    empty.insert(empty.end(), {"--desktop-entries", ""});
    InstallHelperRequest parsed;
    std::string why;
    request.desktopEntries.clear();
    EXPECT_FALSE(parse_install_helper_arguments(empty, &parsed, &why));
    // With no folder set, the request still parses: the desktop entries folder is optional, and
    // its absence leaves the parsed field empty.
    EXPECT_TRUE(parse_install_helper_arguments(install_helper_arguments(request), &parsed, &why))
        << why;
    EXPECT_EQ(parsed.desktopEntries, "");
}

}  // namespace
}  // namespace hoist::test
