/*
 * Builds a small publisher's workspace on disk and runs the real publish tool on it as a separate
 * process. The constructor writes two product builds, an installer template, pictures and a page,
 * and fills the publisher settings in memory with paths that match them. Tests may change those
 * settings, and writePublisher saves their current state each time a release is run. The private
 * key named there doesn't exist until makeKeys has run, so that call comes before the first
 * release.
 */
#include "tests/publish/publish_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "installer/pipeline/file_digest.h"
#include "platform/core/files.h"

namespace hoist::test {

namespace fs = std::filesystem;

namespace {

// The values go into the XML as they are, so they must not contain characters such as & or <.
std::string infoPlist(const std::string &name, const std::string &identifier,
                      const std::string &executable, const std::string &version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>" +
           name + "</string><key>CFBundleIdentifier</key><string>" + identifier +
           "</string><key>CFBundleExecutable</key><string>" + executable +
           "</string><key>ProductVersion</key><string>" + version + "</string></dict></plist>\n";
}

void writeExecutable(const std::string &path, const std::string &script) {
    // The mode is set after the write, when the file exists under its final name.
    writeFile(path, script);
    ::chmod(path.c_str(), 0755);
}

}  // namespace

// Turns a description into a name made of letters, digits and underscores, as GoogleTest needs for
// parameterized tests: "no key" becomes no_key. Descriptions that differ only in punctuation give
// the same name, and such names have to be unique. The cast is needed because isalnum is undefined
// for negative char values.
std::string caseName(const char *description) {
    std::string name;
    for (const char *c = description; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

ToolRun runPublish(const std::vector<std::string> &arguments) {
    platform::TaskResult result = platform::runTask(HOIST_PUBLISH_TOOL, arguments);
    // A tool that didn't start or was ended by a signal gives -1, which no normal exit status can
    // equal, so a crash isn't taken for a refusal.
    return {result.started && result.signal == 0 ? result.exitStatus : -1, result.output};
}

// A file that can't be read gives an empty string, the same as an empty file.
std::string readFile(const std::string &path) {
    return platform::readWholeFile(path).value_or("");
}

void writeFile(const std::string &path, const std::string &bytes) {
    // The parent folders come first, so callers can name a deep path straight away. A failure here
    // marks the test as failed but returns only from this function.
    ASSERT_TRUE(platform::createDirectories(platform::parentPath(path))) << path;
    ASSERT_TRUE(platform::writeFileAtomically(path, bytes)) << path;
}

// Writes the digest of the archive as it is now, so call it after the last change to the archive.
// The line has the form "DIGEST *NAME".
void rewriteSideFile(const std::string &zip, const std::string &namePiece) {
    writeFile(zip + ".md5", file_md5_hex(zip).value_or("") + " *" + namePiece + "\n");
}

PublishWorkspace::PublishWorkspace() {
    writeProduct(path("build/official"), "1.2.3", "official");
    // The two builds differ in version and edition text, which makes it possible to tell which one
    // ended up where.
    writeProduct(path("build/release"), "1.2.3 (45)", "release");
    writeTemplate();
    writeCarouselImages();
    // A reference, so the assignments below fill the member that tests change later.
    Json::Value &p = publisher;
    p["product"]["name"] = "Tiny";
    p["product"]["bundleIdentifier"] = "com.example.tiny";
    p["product"]["productID"] = "tiny";
    p["product"]["productGUID"] = "{00000000-1111-2222-3333-444444444444}";
    p["product"]["officialBuild"] = "build/official";
    p["product"]["releaseBuild"] = "build/release";
    p["site"]["baseAddress"] = "http://127.0.0.1:9/tiny";
    p["site"]["abRatio"] = 25;
    p["site"]["documents"]["privacy.html"] = "pages/privacy.html";
    p["installer"]["name"] = "Tiny Setup";
    p["installer"]["bundleIdentifier"] = "com.example.tiny.setup";
    p["installer"]["template"] = "template/Setup.app";
    p["installer"]["privacy"] = "http://127.0.0.1:9/tiny/privacy.html";
    p["installer"]["eula"] = "https://example.com/eula";
    p["installer"]["colors"]["bar"] = "10,20,30";
    p["texts"]["en"]["Install"] = "Get Tiny";
    p["texts"]["de"]["Install"] = "Tiny holen";
    for (const char *lang : {"en", "de"}) {
        for (int i = 1; i <= 2; ++i) {
            Json::Value page;
            // These names, such as pictures/en-1.png, have to match the files written by
            // writeCarouselImages.
            page["image"] = "pictures/" + std::string(lang) + "-" + std::to_string(i) + ".png";
            page["caption"] = "Page " + std::to_string(i);
            p["carousel"][lang].append(page);
        }
    }
    p["privateKey"] = "keys/publisher.key";
    writeFile(path("pages/privacy.html"), "<html>privacy</html>\n");
}

void PublishWorkspace::writeProduct(const std::string &folder, const std::string &version,
                                    const std::string &edition) {
    const std::string app = folder + "/Tiny.app/Contents";
    writeFile(app + "/Info.plist", infoPlist("Tiny", "com.example.tiny", "Tiny", version));
    writeExecutable(app + "/MacOS/Tiny", "#!/bin/sh\nexit 0\n");
    writeFile(app + "/Resources/edition.txt", edition + "\n");
    std::error_code error;
    // The target is relative, so the link still works when the bundle is copied or unpacked
    // elsewhere.
    fs::create_symlink("edition.txt", app + "/Resources/current.txt", error);
}

void PublishWorkspace::writeTemplate() {
    const std::string contents = templateBundle() + "/Contents";
    writeFile(contents + "/Info.plist",
              infoPlist("hoist", "com.hoist.installer", "hoist", "1.0.0"));
    writeExecutable(contents + "/MacOS/hoist", "#!/bin/sh\nexit 0\n");
    writeFile(contents + "/Frameworks/libexample.so.1.0", "not really a library\n");
    std::error_code error;
    fs::create_symlink("libexample.so.1.0", contents + "/Frameworks/libexample.so.1", error);
    writeFile(contents + "/PlugIns/platforms/libqoffscreen.so", "plug-in\n");
    writeFile(contents + "/Resources/init.txt", "<plist><dict/></plist>\n");
    // The template has its own product name and an "Install" text, and the settings above give
    // another "Install" text for English.
    writeFile(contents + "/Resources/en.lproj/Localizable.strings",
              "\"PRODUCT_NAME\" = \"Template Product\";\n\"CLOSE\" = \"Close\";\n"
              "\"Install\" = \"Install\";\n");
}

void PublishWorkspace::writeCarouselImages() {
    for (const char *lang : {"en", "de"}) {
        for (int i = 1; i <= 2; ++i) {
            // Only the first bytes look like a PNG file. The rest is text that differs for each
            // picture, so they can be told apart but not decoded.
            writeFile(path("pictures/" + std::string(lang) + "-" + std::to_string(i) + ".png"),
                      "\x89PNG picture " + std::string(lang) + std::to_string(i));
        }
    }
}

std::string PublishWorkspace::writePublisher() const {
    Json::StreamWriterBuilder writer;
    const std::string file = path("publisher.json");
    // The file lies at the root of the workspace, beside the folders its relative paths name, and
    // is replaced on each call.
    writeFile(file, Json::writeString(writer, publisher));
    return file;
}

void PublishWorkspace::makeKeys() {
    ToolRun run = runPublish({"keys", path("keys")});
    ASSERT_EQ(run.status, 0) << run.output;
}

std::string PublishWorkspace::release(const std::string &site) {
    ToolRun run = runPublish({"release", writePublisher(), "--out", path(site)});
    // A function that returns a value can't use ASSERT, so a failed release is recorded and the
    // path is returned all the same.
    EXPECT_EQ(run.status, 0) << run.output;
    return path(site);
}

std::string PublishWorkspace::publicKey() const {
    std::string text = readFile(path("keys/publisher.pub"));
    // Removes the line ends of the key file, so the text can be compared with a key stored without
    // them.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace hoist::test
