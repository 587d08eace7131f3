// A publisher file with a field missing, of the wrong type or naming something that is not
// there is refused with the file and the field named, and no site is written.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/core/plist.h"
#include "tests/publish/publish_fixtures.h"
#include "tools/hoist-publish/publish_error.h"
#include "tools/hoist-publish/publisher_file.h"

namespace fs = std::filesystem;
using hoist::test::PublishWorkspace;
using hoist::test::runPublish;
using hoist::test::ToolRun;

namespace {

// Starts from a complete publisher file, spoils one thing and expects an error that names the
// place. Faults visible in the file itself stand in a table and go straight to the reader, which
// throws; faults that need the builds or the template go through the release command and must
// leave no site folder behind. The last tests turn to accepted input: a measurement kept in a file
// of its own, and documents whose names merely resemble refused ones.
struct FieldCase {
    const char *name;
    // Gets the workspace's JSON by reference, valid but for what the row does to it.
    std::function<void(Json::Value &)> change;
    std::string message;  // after "<file>: "
};

// The rows lean on jsoncpp creating members on access: setting ["measurement"]["file"] makes an
// object where there was no measurement, and ["pakages"].append makes a list under the misspelt
// name. "ratio without release" needs no ratio of its own because the workspace's file already
// asks for 25. 101 is the first whole number above the range. A misspelt field must be answered
// with the full path of the nearest known one, not ignored, since an ignored optional field would
// silently change what is published.
const FieldCase kFieldCases[] = {
    {"product missing", [](Json::Value &p) { p.removeMember("product"); },
     "product: missing (an object)"},
    {"name missing", [](Json::Value &p) { p["product"].removeMember("name"); },
     "product.name: missing (a text)"},
    {"official build a number", [](Json::Value &p) { p["product"]["officialBuild"] = 7; },
     "product.officialBuild: must be a text"},
    {"empty identifier", [](Json::Value &p) { p["product"]["bundleIdentifier"] = ""; },
     "product.bundleIdentifier: must not be empty"},
    {"archive name with a slash", [](Json::Value &p) { p["product"]["archiveName"] = "a/b"; },
     "product.archiveName: may hold only letters"},
    {"ratio a text", [](Json::Value &p) { p["site"]["abRatio"] = "25"; },
     "site.abRatio: must be a whole number from 0 to 100"},
    {"ratio too big", [](Json::Value &p) { p["site"]["abRatio"] = 101; },
     "site.abRatio: must be a whole number from 0 to 100"},
    {"ratio without release", [](Json::Value &p) { p["product"].removeMember("releaseBuild"); },
     "site.abRatio: is above 0 but product.releaseBuild names no release build"},
    {"base address ftp", [](Json::Value &p) { p["site"]["baseAddress"] = "ftp://x/"; },
     "site.baseAddress: must begin with https:// or http://"},
    {"document leaving the site",
     [](Json::Value &p) { p["site"]["documents"]["../x.html"] = "pages/privacy.html"; },
     "site.documents.../x.html: a site path must be relative"},
    {"telemetry a text", [](Json::Value &p) { p["installer"]["telemetry"] = "yes"; },
     "installer.telemetry: must be true or false"},
    {"telemetry without a measurement", [](Json::Value &p) { p["installer"]["telemetry"] = true; },
     "installer.measurement: missing: installer.telemetry is true"},
    {"measurement without a secret",
     [](Json::Value &p) { p["installer"]["measurement"] = "G-TEAM##"; },
     "installer.measurement: must be \"<measurement id>##<api secret>\""},
    {"measurement with a line end",
     [](Json::Value &p) { p["installer"]["measurement"] = "G-TEAM##se\ncret"; },
     "installer.measurement: must be \"<measurement id>##<api secret>\""},
    {"measurement a number", [](Json::Value &p) { p["installer"]["measurement"] = 5; },
     "installer.measurement: must be a text or {\"file\": PATH}"},
    {"measurement file missing",
     [](Json::Value &p) { p["installer"]["measurement"]["file"] = "secrets/gone.txt"; },
     "installer.measurement.file: cannot read "},
    {"applications folder elsewhere",
     [](Json::Value &p) { p["installer"]["applicationsFolder"] = "/opt"; },
     "installer.applicationsFolder: must be \"/Applications\" or \"~/Applications\""},
    {"unknown colour", [](Json::Value &p) { p["installer"]["colors"]["tint"] = "1,2,3"; },
     "installer.colors.tint: unknown colour"},
    {"colour out of range", [](Json::Value &p) { p["installer"]["colors"]["bar"] = "1,2,300"; },
     "installer.colors.bar: must be \"r,g,b\""},
    {"unknown package", [](Json::Value &p) { p["installer"]["packages"].append("dmg"); },
     "installer.packages: may list only \"tar.xz\""},
    {"text not a text", [](Json::Value &p) { p["texts"]["en"]["Install"] = 3; },
     "texts.en.Install: must be a text"},
    {"language with a slash", [](Json::Value &p) { p["texts"]["../en"] = Json::objectValue; },
     "texts.../en: not a language code"},
    {"carousel not a list", [](Json::Value &p) { p["carousel"]["en"] = "page.png"; },
     "carousel.en: must be a list of one or more pages"},
    {"carousel image missing",
     [](Json::Value &p) { p["carousel"]["de"][1]["image"] = "pictures/gone.png"; },
     "carousel.de[1].image: no such file: "},
    {"carousel 2x image missing",
     [](Json::Value &p) { p["carousel"]["de"][1]["image2x"] = "pictures/gone@2x.png"; },
     "carousel.de[1].image2x: no such file: "},
    {"carousel rect too short", [](Json::Value &p) { p["carousel"]["en"][0]["rect"][0] = 1; },
     "carousel.en[0].rect: must be a list of 4 whole numbers"},
    {"two pages, one image",
     [](Json::Value &p) { p["carousel"]["en"][1]["image"] = p["carousel"]["en"][0]["image"]; },
     "carousel.en[1].image: another page already uses the file name en-1.png"},
    {"typo at the top", [](Json::Value &p) { p["privatekey"] = "keys/publisher.key"; },
     "privatekey: unknown field; did you mean `privateKey`?"},
    {"typo in product", [](Json::Value &p) { p["product"]["relaseBuild"] = "build/release"; },
     "product.relaseBuild: unknown field; did you mean `product.releaseBuild`?"},
    {"typo in site", [](Json::Value &p) { p["site"]["cdnAdress"] = "https://cdn.example.com/"; },
     "site.cdnAdress: unknown field; did you mean `site.cdnAddress`?"},
    {"typo in installer", [](Json::Value &p) { p["installer"]["pakages"].append("tar.xz"); },
     "installer.pakages: unknown field; did you mean `installer.packages`?"},
    {"swapped letters in installer", [](Json::Value &p) { p["installer"]["telemtry"] = true; },
     "installer.telemtry: unknown field; did you mean `installer.telemetry`?"},
    {"typo in a page", [](Json::Value &p) { p["carousel"]["en"][0]["captoin"] = "Hi"; },
     "carousel.en[0].captoin: unknown field; did you mean `carousel.en[0].caption`?"},
    {"typo in the measurement file",
     [](Json::Value &p) { p["installer"]["measurement"]["fiel"] = "m.txt"; },
     "installer.measurement.fiel: unknown field; did you mean `installer.measurement.file`?"},
    {"typo in a colour", [](Json::Value &p) { p["installer"]["colors"]["titel"] = "1,2,3"; },
     "installer.colors.titel: unknown colour (title, status, bar, reinstallTitle, reinstallInfo); "
     "did you mean `installer.colors.title`?"},
    {"product named ..", [](Json::Value &p) { p["product"]["name"] = ".."; },
     "product.name: is a folder name"},
    {"installer named ..", [](Json::Value &p) { p["installer"]["name"] = ".."; },
     "installer.name: is a folder name"},
    {"installer named .", [](Json::Value &p) { p["installer"]["name"] = "."; },
     "installer.name: is a folder name"},
    {"installer name with a slash", [](Json::Value &p) { p["installer"]["name"] = "a/b"; },
     "installer.name: is a folder name"},
    {"installer name with a NUL",
     [](Json::Value &p) { p["installer"]["name"] = std::string("Tiny\0Setup", 10); },
     "installer.name: is a folder name"},
    {"document over an archive",
     [](Json::Value &p) { p["site"]["documents"]["archives/Tiny.zip"] = "pages/privacy.html"; },
     "site.documents.archives/Tiny.zip: names a path the release writes itself (archives/)"},
    {"document over a signature",
     [](Json::Value &p) { p["site"]["documents"]["archives/Tiny.zip.sig"] = "pages/privacy.html"; },
     "site.documents.archives/Tiny.zip.sig: names a path the release writes itself"},
    {"document over the configuration",
     [](Json::Value &p) { p["site"]["documents"]["config/install.json"] = "pages/privacy.html"; },
     "site.documents.config/install.json: names a path the release writes itself (config/)"},
    {"document over the manifest",
     [](Json::Value &p) { p["site"]["documents"]["site.json"] = "pages/privacy.html"; },
     "site.documents.site.json: names a path the release writes itself (site.json)"},
    {"document in the installer folder",
     [](Json::Value &p) { p["site"]["documents"]["installer/x.html"] = "pages/privacy.html"; },
     "site.documents.installer/x.html: names a path the release writes itself"},
    {"document with a dot part",
     [](Json::Value &p) { p["site"]["documents"]["docs/./x.html"] = "pages/privacy.html"; },
     "site.documents.docs/./x.html: a site path must be relative"},
    {"document with an empty part",
     [](Json::Value &p) { p["site"]["documents"]["docs//x.html"] = "pages/privacy.html"; },
     "site.documents.docs//x.html: a site path must be relative"},
    {"document with a NUL",
     [](Json::Value &p) {
         // The explicit length 8 keeps the NUL inside the text; built from the literal alone, the
         // string would end after "a". The expected message shows the NUL as "?", because a raw
         // one would cut the text that what() returns.
         p["site"]["documents"][std::string("a\0b.html", 8)] = "pages/privacy.html";
     },
     "site.documents.a?b.html: a site path must be relative"},
    {"private key missing", [](Json::Value &p) { p.removeMember("privateKey"); },
     "privateKey: missing (a text)"},
};

// Empty because the test makes its workspace itself; the class only ties the table to the test.
class PublisherFields : public ::testing::TestWithParam<FieldCase> {};

// No keys are made: the message about the field has to come without them.
TEST_P(PublisherFields, TheErrorNamesFileAndField) {
    PublishWorkspace ws;
    // The change is made before the file is written, since the reader sees only what is on disk.
    GetParam().change(ws.publisher);
    const std::string file = ws.writePublisher();
    try {
        hoist::publish::readPublisherFile(file);
        // Reached only when nothing was thrown. An exception of another type is not caught here,
        // and googletest reports it as a failure.
        ADD_FAILURE() << "accepted";
    } catch (const hoist::publish::PublishError &error) {
        // rfind with position 0 compares the beginning only. For "name missing" the text must
        // start with the file's path, then ": product.name: missing (a text)"; whatever follows is
        // left open, such as the path of a picture that is not there.
        EXPECT_EQ(std::string(error.what()).rfind(file + ": " + GetParam().message, 0), 0u)
            << error.what();
    }
}

// Descriptions that differ only in signs still need different names: "installer named ." and
// "installer named .." stay apart because each sign becomes an underscore of its own, giving two
// and three at the end.
INSTANTIATE_TEST_SUITE_P(Cases, PublisherFields, ::testing::ValuesIn(kFieldCases),
                         [](const auto &row) { return hoist::test::caseName(row.param.name); });

TEST(PublisherFile, NotJsonNamesTheFile) {
    PublishWorkspace ws;
    // The text stops where a value should follow, so parsing fails before any field can be looked
    // at. The message can therefore name the file but no field.
    hoist::test::writeFile(ws.path("bad.json"), "{\"product\": ");
    ToolRun run = runPublish({"release", ws.path("bad.json"), "--out", ws.path("site")});
    // Status 1 and not 2: the command line was right, the file was not.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(ws.path("bad.json") + ": not valid JSON"), std::string::npos)
        << run.output;
}

// What only the builds themselves can tell: each refused before any site is written.
TEST(PublisherFile, BuildsThatDoNotAgreeAreRefused) {
    // The misspelt text key belongs here and not in the table above, because the known keys are
    // those of the template's strings tables. "Instal" is one letter short of "Install", near
    // enough for a suggestion.
    struct Case {
        const char *name;
        // Takes the whole workspace, since some rows change the builds or the template on disk and
        // others the JSON.
        std::function<void(PublishWorkspace &)> change;
        std::string message;
    } cases[] = {
        {"release version differs",
         [](PublishWorkspace &ws) {
             // Only the release build is written anew, as 1.2.4; the official one keeps 1.2.3. The
             // two must agree because both are published as one version.
             ws.writeProduct(ws.path("build/release"), "1.2.4", "release");
         },
         "product.releaseBuild: version 1.2.4 differs from the official build's 1.2.3"},
        {"identifier differs",
         [](PublishWorkspace &ws) { ws.publisher["product"]["bundleIdentifier"] = "com.other"; },
         "CFBundleIdentifier is \"com.example.tiny\" but product.bundleIdentifier"},
        {"no version number",
         [](PublishWorkspace &ws) { ws.writeProduct(ws.path("build/official"), "beta", "x"); },
         "ProductVersion: \"beta\" holds no version of the form 1.2.3"},
        {"no product bundle",
         [](PublishWorkspace &ws) { ws.publisher["product"]["name"] = "Huge"; },
         "product.officialBuild: "},
        {"product executable without its x bit",
         [](PublishWorkspace &ws) {
             // This row spoils the official build and the next one the release build, so a check
             // of just one of them would not be enough.
             fs::permissions(ws.path("build/official/Tiny.app/Contents/MacOS/Tiny"),
                             fs::perms(0644));
         },
         "Contents/MacOS/Tiny is not executable (chmod +x it)"},
        {"product executable missing",
         [](PublishWorkspace &ws) {
             fs::remove(ws.path("build/release/Tiny.app/Contents/MacOS/Tiny"));
         },
         "is missing or not a file: the installed product would not start"},
        {"text key misspelt",
         [](PublishWorkspace &ws) { ws.publisher["texts"]["de"]["Instal"] = "Holen"; },
         "texts.de.Instal: unknown text key (the installer's strings tables have no such key); "
         "did you mean `texts.de.Install`?"},
        {"template without executable",
         [](PublishWorkspace &ws) { fs::remove(ws.templateBundle() + "/Contents/MacOS/hoist"); },
         "the installer's executable is missing"},
    };
    for (const Case &c : cases) {
        PublishWorkspace ws;
        // With keys in place, a missing key cannot be the reason for the refusal.
        ws.makeKeys();
        // Must come before writePublisher below, as some rows change the JSON and not the files.
        c.change(ws);
        ToolRun run = runPublish({"release", ws.writePublisher(), "--out", ws.path("site")});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
        // Refused means that nothing was begun: not even an empty site folder may remain.
        EXPECT_FALSE(fs::exists(ws.path("site"))) << c.name;
    }
}

}  // namespace

namespace {

// The team's own measurement from a file of its own: written into the branded installer, its
// secret never printed, not even when the form is wrong.
TEST(PublisherFile, TheTeamsMeasurementReachesTheBundleAndItsSecretIsNeverPrinted) {
    PublishWorkspace ws;
    ws.makeKeys();
    // The file ends with a line end, as an editor leaves it, while the value expected in the
    // bundle has none. The reader has to take it off, because a line end within a measurement is
    // refused.
    hoist::test::writeFile(ws.path("secrets/measurement.txt"), "G-TEAM42##s3cr3t-of-the-team\n");
    // Telemetry and measurement go together: switched on without a measurement, the file would be
    // refused.
    ws.publisher["installer"]["telemetry"] = true;
    // The object form names a file, so the publisher file itself need not contain the secret.
    ws.publisher["installer"]["measurement"]["file"] = "secrets/measurement.txt";
    // The other of the two values allowed besides "/Applications"; it must reach init.txt with the
    // "~" as written, not replaced by the home folder of whoever runs the release.
    ws.publisher["installer"]["applicationsFolder"] = "~/Applications";
    const std::string site = ws.release();
    auto init = platform::readPlistDictionary(site +
                                              "/installer/Tiny Setup.app/Contents/"
                                              "Resources/init.txt");
    ASSERT_TRUE(init);
    // Checked before the dereference below, which needs a text to be there.
    ASSERT_TRUE((*init)["TallyMeasurement"].asString());
    EXPECT_EQ(*(*init)["TallyMeasurement"].asString(), "G-TEAM42##s3cr3t-of-the-team");
    // Compared with a filled optional, so an absent key, a false and a value that is not a boolean
    // all fail.
    EXPECT_EQ((*init)["isGA"].asBoolean(), std::optional<bool>(true));
    ASSERT_TRUE((*init)["applicationsFolder"].asString());
    EXPECT_EQ(*(*init)["applicationsFolder"].asString(), "~/Applications");
    ToolRun check = runPublish({"check", site, "--public-key", ws.path("keys/publisher.pub")});
    EXPECT_EQ(check.status, 0) << check.output;
    // The check reads the bundle, which does contain the secret, so its output is searched for a
    // part of it.
    EXPECT_EQ(check.output.find("s3cr3t"), std::string::npos) << check.output;

    // Without "##" the form is wrong, and the secret is now part of the rejected value: a message
    // that quoted the value would print it.
    hoist::test::writeFile(ws.path("secrets/measurement.txt"), "s3cr3t-without-an-id\n");
    // A folder of its own, so this run does not meet the site released above.
    ToolRun bad = runPublish({"release", ws.writePublisher(), "--out", ws.path("site2")});
    EXPECT_EQ(bad.status, 1);
    // The message has to name the field, so that the publisher can find the mistake without seeing
    // the value.
    EXPECT_NE(bad.output.find("installer.measurement"), std::string::npos) << bad.output;
    EXPECT_EQ(bad.output.find("s3cr3t"), std::string::npos) << bad.output;
}

}  // namespace

namespace {

// Names that only look like the refused ones stay allowed: a nested page, a hidden folder.
TEST(PublisherFile, NestedAndDottedDocumentsAreCopiedAsNamed) {
    PublishWorkspace ws;
    ws.makeKeys();
    // The key is the path in the site and the value is the source file. The folder legal/ comes
    // into being with the document.
    ws.publisher["site"]["documents"]["legal/eula.html"] = "pages/privacy.html";
    // The part begins with a dot but is neither "." nor "..", the two that are refused.
    ws.publisher["site"]["documents"][".well-known/security.txt"] = "pages/privacy.html";
    // Begins like the reserved folder archives/ but is a file beside it. The reserved names must
    // be compared as whole path parts, since a comparison of the first letters would refuse this
    // one.
    ws.publisher["site"]["documents"]["archives.html"] = "pages/privacy.html";
    // release() itself fails the test if one of the three names is refused; the loop then shows
    // that each document arrived under its own name.
    const std::string site = ws.release();
    for (const char *name : {"legal/eula.html", ".well-known/security.txt", "archives.html"})
        EXPECT_EQ(hoist::test::readFile(site + "/" + name), "<html>privacy</html>\n") << name;
}

}  // namespace
