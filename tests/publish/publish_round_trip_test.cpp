// keys, release and check through real files: what the site and the branded bundle hold,
// that the same inputs give the same bytes, and how keys are kept.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/core/task.h"

#include "installer/pipeline/archive_signature.h"
#include "platform/core/plist.h"
#include "platform/core/strings_table.h"
#include "tests/publish/publish_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tools/hoist-publish/publisher_file.h"

namespace fs = std::filesystem;
using hoist::test::PublishWorkspace;
using hoist::test::readFile;
using hoist::test::runPublish;
using hoist::test::ToolRun;

namespace {

// Publishes a small product into a temporary folder by running the tool's own commands, then opens
// the results by other means (unzip, tar, the plist and strings readers) and compares them with
// exact texts. The fixture's tests start from a finished release; tests that change the publisher
// file, the template or the keys before the first release build their own workspace. Keys must
// exist before a release, because it signs with them. The plist lookup turns an absent key or a
// value of another type into "<missing>", so a comparison fails with a readable word instead of
// dereferencing nothing.
std::string initText(const platform::PlistDictionary &init, const std::string &key) {
    auto it = init.find(key);
    return it != init.end() && it->second.asString() ? *it->second.asString() : "<missing>";
}

// googletest makes a new fixture object for each test, so each has its own folder, keys and site
// and may change them freely.
class PublishRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        // The keys come first: the release needs the private key to sign the archives.
        ws.makeKeys();
        site = ws.release();
        bundle = site + "/installer/Tiny Setup.app";
    }
    PublishWorkspace ws;
    std::string site;
    std::string bundle;
};

// Status 0 alone would not show that a group of checks ran at all, so one or two "ok" lines of
// several groups are looked for as well.
TEST_F(PublishRoundTrip, TheSitePassesItsCheck) {
    // With --public-key the check also compares the key inside the bundle with this file; without
    // it the bundle's own key is the one relied on.
    ToolRun check = runPublish({"check", site, "--public-key", ws.path("keys/publisher.pub")});
    EXPECT_EQ(check.status, 0) << check.output;
    for (const char *line : {"ok    archives: archives/Tiny.zip signature",
                             "ok    archives: archives/Tiny-r.zip signature",
                             "ok    configuration: install_B_ratio 25",
                             "ok    carousel: cyclescroll-de.zip: page 2 image de-2.png"}) {
        EXPECT_NE(check.output.find(line), std::string::npos) << line << "\n" << check.output;
    }
}

// A page given at double density: its 2x picture lies beside it as <name>@2x.png, and the
// description names only the plain one, as before.
TEST(PublishCarousel, ADoubleDensityPictureIsPackedBesideItsPage) {
    PublishWorkspace ws;
    ws.makeKeys();
    ws.publisher["carousel"]["en"][0]["image2x"] = "pictures/de-2.png";
    const std::string site = ws.release("site2x");
    const std::string folder = ws.path("unpacked");
    ASSERT_TRUE(platform::runTask("/usr/bin/unzip",
                                  {"-q", site + "/carousel/cyclescroll-en.zip", "-d", folder})
                    .succeeded());
    EXPECT_EQ(readFile(folder + "/en-1@2x.png"), readFile(ws.path("pictures/de-2.png")));
    EXPECT_EQ(readFile(folder + "/en-1.png"), readFile(ws.path("pictures/en-1.png")));
    // The second page names no 2x picture, so none may appear for it.
    EXPECT_FALSE(fs::exists(folder + "/en-2@2x.png"));
    std::string why;
    const auto description = platform::readPlistDictionary(folder + "/CycleScroll.txt", &why);
    ASSERT_TRUE(description) << why;
    EXPECT_EQ(initText(*description, "CycleImg1"), "en-1.png");
    // Two pages give 1 + 2 * 5 = 11; a key of its own for the 2x picture would make it 12.
    EXPECT_EQ(description->size(), 11u);  // CycleNum and five keys a page, nothing more
    ToolRun check = runPublish({"check", site, "--public-key", ws.path("keys/publisher.pub")});
    EXPECT_EQ(check.status, 0) << check.output;
    // The mark goes before the last dot, so the earlier dot in "a.b.png" stays part of the name; a
    // name without a dot gets it at the end.
    EXPECT_EQ(hoist::publish::highDensityName("a.b.png"), "a.b@2x.png");
    EXPECT_EQ(hoist::publish::highDensityName("page"), "page@2x");
}

// The archives carry no version in their own file names, so the side file is where the version,
// and "-r" for the release build, can be read.
TEST_F(PublishRoundTrip, SideFilesNameTheVersionInTheInstallersFormat) {
    std::string official = readFile(site + "/archives/Tiny.zip.md5");
    std::string release = readFile(site + "/archives/Tiny-r.zip.md5");
    // An MD5 digest is 32 hexadecimal digits, so substr(32) leaves the separator and the name. A
    // file shorter than that would make substr throw, which also fails the test.
    EXPECT_EQ(official.substr(32), " *Tiny-1.2.3.zip\n");
    EXPECT_EQ(release.substr(32), " *Tiny-1.2.3-r.zip\n");
    EXPECT_EQ(readFile(site + "/config/install.json"),
              "{\"installConfig\":{\"install_B_ratio\":25}}\n");
    EXPECT_EQ(readFile(site + "/privacy.html"), "<html>privacy</html>\n");
}

// Compares the bundle with what the template brought (links, modes, plug-ins, other texts) and
// with what the publisher file puts over it (names, addresses, colours, key).
TEST_F(PublishRoundTrip, TheBrandedBundleIsAWholeCopyWithTheProductsNames) {
    const std::string contents = bundle + "/Contents";
    EXPECT_TRUE(fs::is_symlink(contents + "/Frameworks/libexample.so.1"));
    // read_symlink returns the target as it is stored. It must stay the relative name, so that the
    // link still works when the bundle is moved elsewhere.
    EXPECT_EQ(fs::read_symlink(contents + "/Frameworks/libexample.so.1"), "libexample.so.1.0");
    EXPECT_EQ(readFile(contents + "/PlugIns/platforms/libqoffscreen.so"), "plug-in\n");
    EXPECT_EQ(::access((contents + "/MacOS/hoist").c_str(), X_OK), 0);

    auto info = platform::readPlistDictionary(contents + "/Info.plist");
    // A fatal check, because the lines below dereference the result.
    ASSERT_TRUE(info);
    EXPECT_EQ(initText(*info, "CFBundleName"), "Tiny Setup");
    EXPECT_EQ(initText(*info, "CFBundleIdentifier"), "com.example.tiny.setup");
    EXPECT_EQ(initText(*info, "CFBundleExecutable"), "hoist");

    // The template's init.txt holds an empty dictionary, so each value found here was put in by
    // the release.
    auto init = platform::readPlistDictionary(contents + "/Resources/init.txt");
    ASSERT_TRUE(init);
    EXPECT_EQ(initText(*init, "product"), "Tiny");
    EXPECT_EQ(initText(*init, "BundleId"), "com.example.tiny");
    // Both download keys lead to the same official archive; the release build's Tiny-r.zip is not
    // named by either.
    EXPECT_EQ(initText(*init, "inteldownloadcdn"), "http://127.0.0.1:9/tiny/archives/Tiny.zip");
    EXPECT_EQ(initText(*init, "M1download"), "http://127.0.0.1:9/tiny/archives/Tiny.zip");
    EXPECT_EQ(initText(*init, "WebConfig"), "http://127.0.0.1:9/tiny/config/install.json");
    // This one ends in "/" because it names the folder that holds cyclescroll-en.zip and
    // cyclescroll-de.zip, not a file.
    EXPECT_EQ(initText(*init, "downloadCycleImg"), "http://127.0.0.1:9/tiny/carousel/");
    EXPECT_EQ(initText(*init, "barcolor"), "10,20,30");
    EXPECT_EQ(initText(*init, "publicKey"), ws.publicKey());

    // Both languages are read, since a text written into the wrong table would go unseen if only
    // one were.
    auto en =
        platform::parseStringsTable(readFile(contents + "/Resources/en.lproj/Localizable.strings"));
    EXPECT_EQ(en.table["PRODUCT_NAME"], "Tiny");  // never the template's product
    EXPECT_EQ(en.table["CLOSE"], "Close");        // the template's other texts stay
    EXPECT_EQ(en.table["Install"], "Get Tiny");
    EXPECT_EQ(en.table["CYCLEIMG_PRE"], "en");
    auto de =
        platform::parseStringsTable(readFile(contents + "/Resources/de.lproj/Localizable.strings"));
    EXPECT_EQ(de.table["Install"], "Tiny holen");
    EXPECT_EQ(de.table["CYCLEIMG_PRE"], "de");
}

TEST_F(PublishRoundTrip, TheArchiveUnpacksToTheProductWithItsLinkAndModes) {
    const std::string out = ws.path("unpacked");
    platform::TaskResult unzip =
        platform::runTask("/usr/bin/unzip", {"-q", site + "/archives/Tiny-r.zip", "-d", out});
    ASSERT_TRUE(unzip.succeeded()) << unzip.output;
    // The two builds have the same layout, so this text is what tells that Tiny-r.zip was made
    // from the release build and not from the official one.
    EXPECT_EQ(readFile(out + "/Tiny.app/Contents/Resources/edition.txt"), "release\n");
    EXPECT_TRUE(fs::is_symlink(out + "/Tiny.app/Contents/Resources/current.txt"));
    // The x bit has to travel through the archive: the installed product is started from the file
    // that comes out of it.
    EXPECT_EQ(::access((out + "/Tiny.app/Contents/MacOS/Tiny").c_str(), X_OK), 0);
}

TEST_F(PublishRoundTrip, TheSameInputsGiveTheSameBytes) {
    // Other modification times must not matter.
    fs::last_write_time(ws.path("build/official/Tiny.app/Contents/Info.plist"),
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    // A second folder keeps the first site for the comparison. The signature is compared too, so
    // neither the time of signing nor a random value may enter it.
    std::string again = ws.release("site-again");
    for (const char *file :
         {"archives/Tiny.zip", "archives/Tiny-r.zip", "archives/Tiny.zip.md5",
          "archives/Tiny.zip.sig", "carousel/cyclescroll-en.zip", "config/install.json"}) {
        EXPECT_EQ(readFile(site + "/" + file), readFile(again + "/" + file)) << file;
    }
}

TEST_F(PublishRoundTrip, AnEarlierSiteIsReplacedAndAnyOtherFolderIsLeftAlone) {
    // 0 is the lowest ratio allowed and must be written out as 0, not dropped as if it were unset.
    ws.publisher["site"]["abRatio"] = 0;
    // Without an argument the release goes to "site", the folder SetUp has already filled, so this
    // run has to replace it.
    ws.release();
    EXPECT_EQ(readFile(site + "/config/install.json"),
              "{\"installConfig\":{\"install_B_ratio\":0}}\n");

    // site.json is the mark of an earlier release. A folder without it may hold someone's own
    // files, so the run must refuse before it touches anything there.
    hoist::test::writeFile(ws.path("photos/holiday.jpg"), "keep me");
    ToolRun run = runPublish({"release", ws.writePublisher(), "--out", ws.path("photos")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("holds no site.json"), std::string::npos) << run.output;
    EXPECT_EQ(readFile(ws.path("photos/holiday.jpg")), "keep me");
}

// A template named through a link, a site folder given with a trailing "/", and the bundle
// packed as .tar.xz the same way twice.
TEST(PublishPackages, ALinkedTemplateGivesAPackedBundleOfTheSameBytes) {
    PublishWorkspace ws;
    ws.makeKeys();
    // Copying the link itself would make the branded bundle a link into the template, and the
    // branding would then change the template. The checks on the bundle and on the template's
    // init.txt cover both halves of this.
    fs::create_directory_symlink(ws.templateBundle(), ws.path("linked-template.app"));
    ws.publisher["installer"]["template"] = "linked-template.app";
    ws.publisher["installer"]["packages"].append("tar.xz");
    // The trailing "/" must lead to the same folder as the plain spelling used for the second run
    // below.
    ToolRun run = runPublish({"release", ws.writePublisher(), "--out", ws.path("site") + "/"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string bundle = ws.path("site/installer/Tiny Setup.app");
    EXPECT_FALSE(fs::is_symlink(bundle));
    EXPECT_TRUE(fs::is_symlink(bundle + "/Contents/Frameworks/libexample.so.1"));
    EXPECT_EQ(readFile(ws.templateBundle() + "/Contents/Resources/init.txt"),
              "<plist><dict/></plist>\n")
        << "the template is never written through";

    // The verbose listing (-v) shows link targets after "->" and the owner and group, which the
    // next checks look for.
    platform::TaskResult list = platform::runTask("/usr/bin/tar", {"-tvJf", bundle + ".tar.xz"});
    ASSERT_TRUE(list.succeeded()) << list.output;
    EXPECT_NE(list.output.find("Tiny Setup.app/Contents/Frameworks/libexample.so.1 -> "
                               "libexample.so.1.0"),
              std::string::npos)
        << list.output;
    // Owner and group are stored as plain zeros, so the account that ran the release leaves no
    // trace in the bytes.
    EXPECT_NE(list.output.find("0/0"), std::string::npos) << list.output;
    // -O writes the file to standard output, so the readme is compared without unpacking. It lies
    // at the top of the package, beside the bundle.
    platform::TaskResult readme =
        platform::runTask("/usr/bin/tar", {"-xJOf", bundle + ".tar.xz", "README.txt"});
    ASSERT_TRUE(readme.succeeded()) << readme.output;
    // The bundle's name holds a space, so the command in the readme works in a shell only with its
    // quotes.
    EXPECT_NE(readme.output.find("\"./Tiny Setup.app/Contents/MacOS/hoist\""), std::string::npos)
        << readme.output;

    // Read before the next run, which replaces the file.
    std::string first = readFile(bundle + ".tar.xz");
    run = runPublish({"release", ws.writePublisher(), "--out", ws.path("site")});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(bundle + ".tar.xz"), first);
    EXPECT_FALSE(fs::exists(ws.path("site/.partial-" + std::to_string(::getpid()))));
}

TEST(PublishKeys, ThePrivateKeyIsOwnerOnlyNeverPrintedAndNeverOverwritten) {
    PublishWorkspace ws;
    // The command is run directly instead of through makeKeys because its output is examined
    // below.
    ToolRun first = runPublish({"keys", ws.path("keys")});
    ASSERT_EQ(first.status, 0) << first.output;
    struct stat info {};
    ASSERT_EQ(::stat(ws.path("keys/publisher.key").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the nine permission bits; 0600 is read and write
    // for the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string pem = readFile(ws.path("keys/publisher.key"));
    EXPECT_NE(pem.find("BEGIN PRIVATE KEY"), std::string::npos);
    // The output holds both streams, so the key may appear neither in the normal text nor in an
    // error message.
    EXPECT_EQ(first.output.find("PRIVATE KEY"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find(ws.publicKey()), std::string::npos);
    // The installer's own decoder has to accept the key in the form in which the tool writes it.
    EXPECT_TRUE(hoist::decodePublicKey(ws.publicKey()));

    ToolRun second = runPublish({"keys", ws.path("keys")});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("never overwritten"), std::string::npos) << second.output;
    // Overwriting the key would leave installers already given out with a public key that fits no
    // later release, so the bytes are compared and not just the status.
    EXPECT_EQ(readFile(ws.path("keys/publisher.key")), pem);
}

TEST(PublishKeys, AKeyOthersMayReadIsRefused) {
    PublishWorkspace ws;
    ws.makeKeys();
    ::chmod(ws.path("keys/publisher.key").c_str(), 0644);
    // Mode 0644 lets the group and others read the key. The release refuses it and creates no site
    // folder.
    ToolRun run = runPublish({"release", ws.writePublisher(), "--out", ws.path("site")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("publisher.key: others may read the private key"), std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(ws.path("site")));
}

TEST(PublishCommandLine, EveryCommandHasHelpAndBadArgumentsAreUsageErrors) {
    // Status 0 is for help, 2 for a command line that cannot be understood and 1 for a well-formed
    // command that fails. The folder under /proc cannot be created even by root, so that row does
    // not depend on who runs the tests.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    } cases[] = {
        {{"--help"}, 0, "usage: hoist-publish COMMAND"},
        {{"keys", "--help"}, 0, "usage: hoist-publish keys OUT_DIR"},
        {{"release", "--help"}, 0, "--base-address URL"},
        {{"check", "--help"}, 0, "--public-key KEY"},
        {{}, 2, "usage: hoist-publish COMMAND"},
        {{"sign"}, 2, "unknown command \"sign\""},
        {{"release", "publisher.json"}, 2, "release takes a publisher file and --out SITE_DIR"},
        {{"release", "p.json", "--out"}, 2, "--out needs a value"},
        {{"check", "/nonexistent/site"}, 1, "/nonexistent/site: neither a site folder"},
        {{"keys", "/proc/no/such/folder"}, 1, "/proc/no/such/folder: cannot create"},
    };
    for (const Case &c : cases) {
        ToolRun run = runPublish(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.says << "\n" << run.output;
    }
}

}  // namespace

namespace {

// The .run package as a user gets it: started by an ordinary user with `sh` or as a program,
// it checks itself, unpacks the installer into a temporary folder, starts it there with the
// arguments given, and removes the folder when the installer ends. The same bundle gives the
// same bytes.
TEST(PublishPackages, TheRunPackageStartsTheInstallerFromATemporaryFolder) {
    PublishWorkspace ws;
    ws.makeKeys();
    // A place an ordinary user (nobody) may read the package and write in.
    hoist::test::TempDir shared(hoist::test::TempDir::Reach::Others);
    fs::permissions(shared.path(), fs::perms(0777));
    hoist::test::writeFile(ws.templateBundle() + "/Contents/MacOS/hoist",
                           "#!/bin/sh\n{ id -u; pwd; echo \"$1\"; } >> \"$HOIST_RUN_MARK\"\n");
    fs::permissions(ws.templateBundle() + "/Contents/MacOS/hoist", fs::perms(0755));
    ws.publisher["installer"]["packages"].append("run");
    const std::string site = ws.release();
    const std::string package = shared.file("Tiny Setup.run");
    // copy_file takes the permissions along; the second command below needs the x bit to start the
    // package as a program.
    fs::copy_file(site + "/installer/Tiny Setup.run", package);
    EXPECT_EQ(fs::status(site + "/installer/Tiny Setup.run").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // A temporary folder of its own, empty at the start, so that anything left in it afterwards
    // must come from the package.
    fs::create_directories(shared.file("tmp"));
    // Set explicitly, because the umask may have taken write permission for others away at
    // creation.
    fs::permissions(shared.file("tmp"), fs::perms(0777));

    const std::string mark = shared.file("mark");
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"/bin/sh", package, "first arg"},
          std::vector<std::string>{package, "first arg"}}) {
        // Changing user and group takes privilege, so this test has to run as root; setpriv then
        // starts env and the package as an ordinary user with no extra groups.
        std::vector<std::string> arguments = {"--reuid=65534",
                                              "--regid=65534",
                                              "--clear-groups",
                                              "/usr/bin/env",
                                              "TMPDIR=" + shared.file("tmp"),
                                              "HOIST_RUN_MARK=" + mark};
        arguments.insert(arguments.end(), command.begin(), command.end());
        std::remove(mark.c_str());
        platform::TaskResult run = platform::runTask("/usr/bin/setpriv", arguments);
        EXPECT_TRUE(run.succeeded()) << command[0] << ": " << run.output;
        std::istringstream lines(hoist::test::readFile(mark));
        std::string uid, folder, argument;
        std::getline(lines, uid);
        std::getline(lines, folder);
        std::getline(lines, argument);
        EXPECT_EQ(uid, "65534");
        // rfind with position 0 matches at the start only: the installer ran somewhere below the
        // given TMPDIR.
        EXPECT_EQ(folder.rfind(shared.file("tmp") + "/", 0), 0u) << folder;
        // The argument holds a space; had the package passed it on unquoted, the first argument
        // would be just "first".
        EXPECT_EQ(argument, "first arg");
        EXPECT_TRUE(fs::is_empty(shared.file("tmp"))) << "the temporary folder is removed";
    }

    const std::string first = readFile(site + "/installer/Tiny Setup.run");
    ASSERT_EQ(runPublish({"release", ws.writePublisher(), "--out", site}).status, 0);
    EXPECT_EQ(readFile(site + "/installer/Tiny Setup.run"), first);
    ToolRun check = runPublish({"check", site});
    EXPECT_NE(check.output.find("ok    packages: installer/Tiny Setup.run unpacks whole"),
              std::string::npos)
        << check.output;
}

}  // namespace

namespace {

TEST(PublishPackages, APackageOfATemplateWithoutItsLibrariesIsWarnedAbout) {
    for (bool packaged : {true, false}) {
        SCOPED_TRACE(packaged ? "packaged template" : "template without Frameworks");
        PublishWorkspace ws;
        ws.makeKeys();
        if (!packaged)
            fs::remove_all(ws.templateBundle() + "/Contents/Frameworks");
        ws.publisher["installer"]["packages"].append("tar.xz");
        ToolRun run = runPublish({"release", ws.writePublisher(), "--out", ws.path("site")});
        EXPECT_EQ(run.status, 0) << run.output;
        // Both sides are truth values: the warning must be there without Frameworks and absent
        // with it. Status 0 in both passes shows that it does not stop the release.
        EXPECT_EQ(run.output.find("is not packaged (no Contents/Frameworks)") != std::string::npos,
                  !packaged)
            << run.output;
    }
}

}  // namespace
