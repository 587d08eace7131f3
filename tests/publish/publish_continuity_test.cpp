// Releasing over an earlier site: the key its installers carry stays the key unless a rotation
// is asked for, and `check` says which key it expects and where it took it from.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/publish/publish_fixtures.h"
#include "tests/support/local_http_server.h"

namespace fs = std::filesystem;
using hoist::test::PublishWorkspace;
using hoist::test::readFile;
using hoist::test::runPublish;
using hoist::test::ToolRun;

namespace {

// A second key pair takes the place of keys/ (the publisher file names keys/publisher.key).
void switchToNewKey(PublishWorkspace &ws) {
    // The old pair is moved aside and not deleted, so a test can put it back later.
    fs::rename(ws.path("keys"), ws.path("keys-old"));
    // A fatal failure leaves only this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // so that they stop too and don't go on without a key.
    ASSERT_EQ(runPublish({"keys", ws.path("keys")}).status, 0);
}

// Where a release puts the branded installer, relative to the site. The name is the one
// PublishWorkspace gives as installer.name.
const std::string kBundle = "/installer/Tiny Setup.app";

TEST(PublishKeyContinuity, ANewKeyOverAnEarlierSiteIsRefusedAndTheSiteKept) {
    PublishWorkspace ws;
    ws.makeKeys();
    const std::string site = ws.release();
    // The archive's signature serves as the witness: it must stay the same after the refusal and
    // differ after the rotation.
    const std::string sig = readFile(site + "/archives/Tiny.zip.sig");
    ASSERT_NO_FATAL_FAILURE(switchToNewKey(ws));

    // The publisher file still names keys/publisher.key, which now holds the new key, so the
    // release conflicts with the key in the site's installer.
    ToolRun refused = runPublish({"release", ws.writePublisher(), "--out", site});
    EXPECT_EQ(refused.status, 1);
    // The message has to name the place of the old key, the setting that brought the new one, the
    // error number and the option that allows the change.
    for (const char *part : {"Contents/Resources/init.txt: publicKey: the earlier site's",
                             "privateKey", "-3001", "--rotate-key"})
        EXPECT_NE(refused.output.find(part), std::string::npos) << part << "\n" << refused.output;
    EXPECT_EQ(readFile(site + "/archives/Tiny.zip.sig"), sig) << "the earlier site is untouched";

    ToolRun rotated = runPublish({"release", ws.writePublisher(), "--out", site, "--rotate-key"});
    EXPECT_EQ(rotated.status, 0) << rotated.output;
    EXPECT_NE(rotated.output.find("key       rotated"), std::string::npos) << rotated.output;
    EXPECT_NE(readFile(site + "/archives/Tiny.zip.sig"), sig);
    // A different signature shows only that the file changed. The check against the new public key
    // shows that the site now belongs to that key.
    ToolRun check = runPublish({"check", site, "--public-key", ws.path("keys/publisher.pub")});
    EXPECT_EQ(check.status, 0) << check.output;
}

// The counterpart to the refusal: with an unchanged key, a second release into the same folder
// needs no option and doesn't report a rotation.
TEST(PublishKeyContinuity, TheSameKeyReleasesAgainWithoutTheOption) {
    PublishWorkspace ws;
    ws.makeKeys();
    const std::string site = ws.release();
    ToolRun again = runPublish({"release", ws.writePublisher(), "--out", site});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output.find("rotated"), std::string::npos) << again.output;
}

// Where the expected key comes from, for a site folder.
TEST(PublishCheckKey, TheCheckSaysWhichKeyItExpects) {
    PublishWorkspace ws;
    ws.makeKeys();
    const std::string site = ws.release();
    // With no option, the check takes the key from the site's own installer and has to say that
    // none was passed. The last case compares the text only up to the site's path, the beginning
    // of the bundle path.
    struct {
        std::vector<std::string> extra;
        std::string source;
    } cases[] = {
        {{},
         "key   expected from the site's own branded installer " + site + kBundle +
             "; no --public-key given"},
        {{"--public-key", ws.path("keys/publisher.pub")}, "key   expected from --public-key"},
        {{"--installer", site + kBundle}, "key   expected from the branded installer " + site},
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments = {"check", site};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        ToolRun check = runPublish(arguments);
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_NE(check.output.find(c.source), std::string::npos) << c.source << "\n"
                                                                  << check.output;
        // The three sources hold the same key here, so the result line is the same whichever one
        // was used.
        EXPECT_NE(check.output.find("ok    installer: publicKey is the expected key"),
                  std::string::npos)
            << check.output;
    }
    // The two options each name an expected key, so giving both is refused with status 2, unlike
    // the 1 of a release or check that fails.
    ToolRun both = runPublish({"check", site, "--public-key", ws.path("keys/publisher.pub"),
                               "--installer", site + kBundle});
    EXPECT_EQ(both.status, 2) << both.output;
}

TEST(PublishCheckKey, AnAddressWithoutAnExpectedKeySaysWhatToPass) {
    // No server is started for this address. What matters is that the output names both ways to
    // pass a key.
    ToolRun check = runPublish({"check", "http://127.0.0.1:9/tiny/"});
    EXPECT_EQ(check.status, 1);
    for (const char *part : {"--public-key publisher.pub", "--installer BUNDLE"})
        EXPECT_NE(check.output.find(part), std::string::npos) << part << "\n" << check.output;
}

// The mistake a rotation invites: the site re-released with the new key over the old one's
// address. Served, it agrees with itself; checked against the installer already shipped, it
// fails before any archive is trusted.
TEST(PublishCheckKey, AServedSiteWithAnotherKeyFailsAgainstTheShippedInstaller) {
    PublishWorkspace ws;
    ws.makeKeys();
    ws.release();
    // The installer is copied before the rotation, because the second release puts one with the
    // new key in its place. This copy plays the installer that users already have.
    fs::create_directories(ws.path("shipped"));
    // copy_symlinks keeps the bundle's links as links. Without it, copy would follow them and put
    // the files in their place.
    fs::copy(ws.path("site") + kBundle, ws.path("shipped/Tiny Setup.app"),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_NO_FATAL_FAILURE(switchToNewKey(ws));
    ToolRun rotated =
        runPublish({"release", ws.writePublisher(), "--out", ws.path("site"), "--rotate-key"});
    ASSERT_EQ(rotated.status, 0) << rotated.output;

    hoist::test::LocalHttpServer server;
    ASSERT_TRUE(server.server().set_mount_point("/tiny", ws.path("site")));
    server.start();
    ToolRun check = runPublish(
        {"check", server.url("/tiny/"), "--installer", ws.path("shipped/Tiny Setup.app")});
    EXPECT_EQ(check.status, 1) << check.output;
    EXPECT_NE(check.output.find("FAIL  installer: publicKey is the expected key (from the "
                                "branded installer " +
                                ws.path("shipped/Tiny Setup.app") +
                                "): the bundle carries "
                                "another key"),
              std::string::npos)
        << check.output;
    // The same served site passes this line once the new key is expected, so the failure above
    // came from the key and not from serving the site. The exit status isn't tested here.
    ToolRun withNewKey =
        runPublish({"check", server.url("/tiny/"), "--public-key", ws.path("keys/publisher.pub")});
    EXPECT_NE(withNewKey.output.find("ok    installer: publicKey is the expected key"),
              std::string::npos)
        << withNewKey.output;
}

}  // namespace

namespace {

// The rotation layout: the new key's site lives inside the old one's folder.
TEST(PublishSiteKeeps, AReleaseOfTheOldSiteKeepsTheNestedSiteOfTheNewKey) {
    PublishWorkspace ws;
    ws.makeKeys();
    const std::string site = ws.release();
    ASSERT_NO_FATAL_FAILURE(switchToNewKey(ws));
    // The nested site is signed with the new key and gets an address of its own, which replaces
    // the one in the publisher file for this run.
    ToolRun v2 = runPublish({"release", ws.writePublisher(), "--out", site + "/v2",
                             "--base-address", "http://127.0.0.1:9/tiny/v2/"});
    ASSERT_EQ(v2.status, 0) << v2.output;
    const std::string v2Sig = readFile(site + "/v2/archives/Tiny.zip.sig");

    // Swapping the folders back makes the old key current again, since the publisher file names
    // keys/ throughout. The outer site can then be released without a rotation.
    fs::rename(ws.path("keys"), ws.path("keys-new"));
    fs::rename(ws.path("keys-old"), ws.path("keys"));
    // The ratio goes from 25 to 0 so that the second release leaves a visible change in
    // install.json.
    ws.publisher["site"]["abRatio"] = 0;
    ToolRun again = runPublish({"release", ws.writePublisher(), "--out", site});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("kept      v2/ (a site of its own)"), std::string::npos)
        << again.output;
    // The two reads belong together: the nested signature is unchanged, while the outer
    // configuration was written anew.
    EXPECT_EQ(readFile(site + "/v2/archives/Tiny.zip.sig"), v2Sig);
    EXPECT_EQ(readFile(site + "/config/install.json"),
              "{\"installConfig\":{\"install_B_ratio\":0}}\n");
    // Without a key option, each site is checked against the key in its own installer, so both
    // pass although their keys differ.
    EXPECT_EQ(runPublish({"check", site + "/v2"}).status, 0);
    EXPECT_EQ(runPublish({"check", site}).status, 0);
}

TEST(PublishSiteKeeps, AnythingElseTheEarlierReleaseDidNotWriteIsRefused) {
    // Each change is made between two releases into the same folder and may touch the site, the
    // publisher settings or both.
    struct Case {
        const char *name;
        std::function<void(PublishWorkspace &, const std::string &site)> change;
        std::string message;  // empty: the release succeeds
    } cases[] = {
        {"a file of someone else's",
         [](PublishWorkspace &, const std::string &site) {
             hoist::test::writeFile(site + "/notes.txt", "mine");
         },
         "holds notes.txt, which the earlier release did not write"},
        {"a folder without a site",
         [](PublishWorkspace &, const std::string &site) {
             // The message names the top-level entry, photos, and not the file inside it.
             hoist::test::writeFile(site + "/photos/a.jpg", "mine");
         },
         "holds photos, which the earlier release did not write"},
        {"a nested site the documents would write into",
         [](PublishWorkspace &ws, const std::string &site) {
             // A site.json is what makes v2 a site of its own here. Such a folder is normally
             // kept, but a document with the path v2/x.html would write into it.
             hoist::test::writeFile(site + "/v2/site.json", "{}");
             ws.publisher["site"]["documents"]["v2/x.html"] = "pages/privacy.html";
         },
         "v2: a site of its own, and site.documents would write into it"},
        {"the same file named as a document",
         [](PublishWorkspace &ws, const std::string &site) {
             // Once the publisher settings list notes.txt as a document, the release may replace
             // the file that was refused in the first case.
             hoist::test::writeFile(site + "/notes.txt", "mine");
             ws.publisher["site"]["documents"]["notes.txt"] = "pages/privacy.html";
         },
         ""},
        {"a site written before its entries were listed",
         [](PublishWorkspace &, const std::string &site) {
             std::string manifest = readFile(site + "/site.json");
             const size_t at = manifest.find("\"entries\"");
             ASSERT_NE(at, std::string::npos);
             // Erases from the key through the character after the closing bracket, the comma.
             // From "entries":["a"],"x" this takes 14 + 2 - 0 = 16 characters and leaves "x". The
             // list must not be the last member or contain a bracket in a name, or the rest would
             // no longer be valid JSON.
             manifest.erase(at, manifest.find(']', at) + 2 - at);
             hoist::test::writeFile(site + "/site.json", manifest);
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new workspace for each case, because a change to the site or the settings would carry
        // over into the next one.
        PublishWorkspace ws;
        ws.makeKeys();
        const std::string site = ws.release();
        c.change(ws, site);
        const std::string sig = readFile(site + "/archives/Tiny.zip.sig");
        ToolRun run = runPublish({"release", ws.writePublisher(), "--out", site});
        if (c.message.empty()) {
            EXPECT_EQ(run.status, 0) << run.output;
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // Either wording will do, as long as the user learns that the earlier site still stands.
        // The signature and site.json then confirm it.
        const bool saysKept = run.output.find("not replaced") != std::string::npos ||
                              run.output.find("Nothing was changed") != std::string::npos;
        EXPECT_TRUE(saysKept) << run.output;
        EXPECT_EQ(readFile(site + "/archives/Tiny.zip.sig"), sig);
        EXPECT_TRUE(fs::exists(site + "/site.json"));
    }
}

}  // namespace

namespace {

// What the check reads as text is held only up to a small size: a site.json grown past it
// (here still valid JSON) is refused instead of read on and on.
TEST(PublishCheckLimits, AnOversizedTextOfAServedSiteIsRefused) {
    PublishWorkspace ws;
    ws.makeKeys();
    const std::string site = ws.release();
    hoist::test::LocalHttpServer server;
    ASSERT_TRUE(server.server().set_mount_point("/tiny", site));
    server.start();
    // The same command runs before and after the file grows. The first run shows that the site
    // passes, so the later failure can only come from the size.
    const std::vector<std::string> check = {"check", server.url("/tiny/"), "--public-key",
                                            ws.path("keys/publisher.pub")};
    ToolRun fits = runPublish(check);
    EXPECT_EQ(fits.status, 0) << fits.output;

    // The spaces add 102400 bytes after the end of the JSON text and leave its content as it was.
    hoist::test::writeFile(site + "/site.json",
                           readFile(site + "/site.json") + std::string(100 * 1024, ' '));
    ToolRun grown = runPublish(check);
    EXPECT_EQ(grown.status, 1) << grown.output;
    EXPECT_NE(grown.output.find("FAIL  site: site.json: "), std::string::npos) << grown.output;
}

}  // namespace
