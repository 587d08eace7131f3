// Every change to a published site that the installer must not accept is caught by `check`,
// and a check of the untouched site passes (so each case fails for its own reason).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/core/plist.h"
#include "tests/publish/publish_fixtures.h"
#include "tools/hoist-publish/zip_writer.h"

namespace fs = std::filesystem;
using hoist::test::PublishWorkspace;
using hoist::test::readFile;
using hoist::test::runPublish;
using hoist::test::ToolRun;
using hoist::test::writeFile;

namespace {

// Releases a site, checks it, makes one change to it and checks it again, expecting status 1 and a
// given piece of the output. The changes stand in a table; helpers edit the bundle's init.txt,
// flip a byte, or unpack, edit and repack an archive. Where the fault lies deeper than the digest,
// the side file is recomputed so that the digest does not give the change away. Two single tests
// follow: one for the order in which groups of checks run, one for a key given on the command
// line.
const std::string kInit = "/installer/Tiny Setup.app/Contents/Resources/init.txt";

// An empty value removes the key, so this helper cannot store an empty text. A failed ASSERT
// leaves only the helper; the calling test goes on and then fails.
void setInitKey(const std::string &site, const std::string &key, const std::string &value) {
    auto init = platform::readPlistDictionary(site + kInit);
    ASSERT_TRUE(init);
    if (value.empty())
        init->erase(key);
    else
        (*init)[key] = value;
    ASSERT_TRUE(platform::writePlistXmlAtomically(site + kInit, platform::PlistValue(*init)));
}

// fromEnd counts back from the last byte, which is 0: in a file of 1000 bytes, 200 gives index
// 799. The size check comes first because the unsigned subtraction would otherwise wrap around.
void flipByte(const std::string &path, size_t fromEnd) {
    std::string bytes = readFile(path);
    ASSERT_GT(bytes.size(), fromEnd);
    // Exclusive-or with 1 changes the byte whatever its value and keeps the length of the file.
    bytes[bytes.size() - 1 - fromEnd] ^= 0x01;
    writeFile(path, bytes);
}

// Unpacks the carousel package, lets `change` edit the folder, packs it again.
void repackCarousel(const std::string &site, const std::string &lang,
                    const std::function<void(const std::string &)> &change) {
    const std::string zip = site + "/carousel/cyclescroll-" + lang + ".zip";
    // The working folder lies beside the site, not in it, so the check does not meet the unpacked
    // files.
    const std::string folder = site + "/../repack-" + lang;
    ASSERT_TRUE(platform::runTask("/usr/bin/unzip", {"-q", zip, "-d", folder}).succeeded());
    change(folder);
    std::vector<hoist::publish::ZipSource> sources;
    // One level is enough: the pictures and the description lie at the top of the package, so the
    // bare file name is also the entry's name.
    for (const auto &entry : fs::directory_iterator(folder))
        sources.push_back({entry.path().filename().string(), entry.path().string()});
    hoist::publish::writeReproducibleZip(zip, sources);
}

// Unpacks the official archive, lets `change` edit the product, packs it again and recomputes
// its side file (the signature then no longer matches, which the check also reports).
void repackProduct(const std::string &site,
                   const std::function<void(const std::string &)> &change) {
    const std::string zip = site + "/archives/Tiny.zip";
    const std::string folder = site + "/../repack-product";
    ASSERT_TRUE(platform::runTask("/usr/bin/unzip", {"-q", zip, "-d", folder}).succeeded());
    change(folder + "/Tiny.app");
    // The second argument puts the entries back under Tiny.app, the layout the archive had before;
    // without it the product would not be found in its place.
    hoist::publish::writeReproducibleZip(
        zip, hoist::publish::collectTree(folder + "/Tiny.app", "Tiny.app"));
    hoist::test::rewriteSideFile(zip, "Tiny-1.2.3.zip");
}

// The name also becomes the test's name. The failure text is searched for anywhere in the output,
// and some end early, where a message of tar or of the system would follow.
struct TamperCase {
    const char *name;
    std::function<void(PublishWorkspace &, const std::string &site)> tamper;
    std::string failure;  // a line of the check's output
};

// Each row runs in a workspace of its own, so a change need not be undone and the order of the
// rows does not matter.
const TamperCase kCases[] = {
    {"product executable without its x bit",
     [](PublishWorkspace &, const std::string &site) {
         // The mode is stored in the archive, so the product has to be unpacked, changed and
         // packed again for the check to see it.
         repackProduct(site, [](const std::string &app) {
             fs::permissions(app + "/Contents/MacOS/Tiny", fs::perms(0644));
         });
     },
     "FAIL  archives: archives/Tiny.zip: the product's executable is a regular executable file: "
     "Contents/MacOS/Tiny is not executable (mode 644)"},
    {"CFBundleExecutable naming a missing file",
     [](PublishWorkspace &, const std::string &site) {
         // Info.plist still names Tiny while the file is now Tiny2.
         repackProduct(site, [](const std::string &app) {
             fs::rename(app + "/Contents/MacOS/Tiny", app + "/Contents/MacOS/Tiny2");
         });
     },
     "FAIL  archives: archives/Tiny.zip: the product's executable is a regular executable file: "
     "Contents/MacOS/Tiny (CFBundleExecutable) is missing"},
    {"Info.plist that does not parse",
     [](PublishWorkspace &, const std::string &site) {
         repackProduct(site, [](const std::string &app) {
             writeFile(app + "/Contents/Info.plist", "<plist><dict><key>x</key>");
         });
     },
     "FAIL  archives: archives/Tiny.zip holds Tiny.app 1.2.3: Contents/Info.plist does not parse"},
    {"truncated tar.xz",
     [](PublishWorkspace &ws, const std::string &site) {
         // The package must be asked for and the site released again; the release goes to the same
         // folder, so the path in site stays right.
         ws.publisher["installer"]["packages"].append("tar.xz");
         ws.release();
         const std::string package = site + "/installer/Tiny Setup.app.tar.xz";
         std::string bytes = readFile(package);
         writeFile(package, bytes.substr(0, bytes.size() / 2));
     },
     "FAIL  packages: installer/Tiny Setup.app.tar.xz unpacks whole: tar: "},
    {"truncated .run package",
     [](PublishWorkspace &ws, const std::string &site) {
         ws.publisher["installer"]["packages"].append("run");
         ws.release();
         const std::string package = site + "/installer/Tiny Setup.run";
         std::string bytes = readFile(package);
         // The shell part at the front stays whole and the packed files end 100 bytes early, which
         // is why the message comes from tar.
         writeFile(package, bytes.substr(0, bytes.size() - 100));
     },
     "FAIL  packages: installer/Tiny Setup.run unpacks whole: tar: "},
    {"tar.xz missing",
     [](PublishWorkspace &ws, const std::string &site) {
         ws.publisher["installer"]["packages"].append("tar.xz");
         ws.release();
         // The check has to know from the site's own records that the package belongs there, since
         // the folder no longer shows it.
         fs::remove(site + "/installer/Tiny Setup.app.tar.xz");
     },
     "FAIL  packages: installer/Tiny Setup.app.tar.xz: "},
    {"document missing",
     [](PublishWorkspace &, const std::string &site) { fs::remove(site + "/privacy.html"); },
     "FAIL  documents: privacy.html is there: "},
    {"linked page of the site missing",
     [](PublishWorkspace &, const std::string &site) {
         // The address lies below the site's base address, so the check can turn it into the path
         // legal/privacy.html and look for that file.
         setInitKey(site, "privacy", "http://127.0.0.1:9/tiny/legal/privacy.html");
     },
     "FAIL  documents: legal/privacy.html is there: "},
    {"archive byte changed, side file recomputed",
     [](PublishWorkspace &, const std::string &site) {
         // A byte inside the deflated data: the ZIP is still readable, only its content changed.
         flipByte(site + "/archives/Tiny.zip", 200);
         // The digest fits again, so the signed statement is what remains to tell that the archive
         // changed.
         hoist::test::rewriteSideFile(site + "/archives/Tiny.zip", "Tiny-1.2.3.zip");
     },
     "FAIL  archives: archives/Tiny.zip.sig describes the archive: the archive is not the one the "
     "statement describes"},
    {"release archive signed by another key",
     [](PublishWorkspace &ws, const std::string &site) {
         ASSERT_EQ(runPublish({"keys", ws.path("other")}).status, 0);
         // The publisher file names the key under keys/, so exchanging the folders makes the next
         // release sign with the other key.
         fs::rename(ws.path("keys"), ws.path("keys-real"));
         fs::rename(ws.path("other"), ws.path("keys"));
         ws.release("site-other");
         // Only the statement is taken over. Equal inputs give equal archives, so its description
         // still fits Tiny-r.zip and the signature alone is wrong.
         fs::copy_file(ws.path("site-other/archives/Tiny-r.zip.sig"),
                       site + "/archives/Tiny-r.zip.sig", fs::copy_options::overwrite_existing);
     },
     "FAIL  archives: archives/Tiny-r.zip signature: the statement's signature does not match the "
     "key"},
    {"bundle carries another key",
     [](PublishWorkspace &ws, const std::string &site) {
         ASSERT_EQ(runPublish({"keys", ws.path("other")}).status, 0);
         std::string other = readFile(ws.path("other/publisher.pub"));
         // The last character of the key file is its line end, which does not belong to the key.
         // The other key is well formed, so the fault shows at the signatures and not while
         // init.txt is read.
         setInitKey(site, "publicKey", other.substr(0, other.size() - 1));
     },
     "FAIL  archives: archives/Tiny.zip signature: the statement's signature does not match the "
     "key"},
    {"signature missing",
     [](PublishWorkspace &, const std::string &site) {
         fs::remove(site + "/archives/Tiny.zip.sig");
     },
     "FAIL  archives: archives/Tiny.zip.sig: "},
    {"signature not base64",
     [](PublishWorkspace &, const std::string &site) {
         // Characters such as "<" do not occur in base64, so this fails at decoding, before any
         // signature is compared.
         writeFile(site + "/archives/Tiny.zip.sig", "<html>404</html>\n");
     },
     "FAIL  archives: archives/Tiny.zip.sig: the signature file is not a release statement"},
    {"archive changed, side file not",
     [](PublishWorkspace &, const std::string &site) {
         // Here the side file is left as it was, so the digest itself finds the change.
         flipByte(site + "/archives/Tiny-r.zip", 200);
     },
     "FAIL  archives: archives/Tiny-r.zip digest: differs from its side file"},
    {"side file names another version",
     [](PublishWorkspace &, const std::string &site) {
         // The digest is right and only the name differs, so this tests the version comparison
         // alone.
         hoist::test::rewriteSideFile(site + "/archives/Tiny.zip", "Tiny-1.2.4.zip");
     },
     "FAIL  archives: archives/Tiny.zip.md5 names version 1.2.3: it names 1.2.4"},
    {"no public key in init.txt",
     [](PublishWorkspace &, const std::string &site) { setInitKey(site, "publicKey", ""); },
     "FAIL  installer: init.txt publicKey: missing"},
    {"address outside the site",
     [](PublishWorkspace &, const std::string &site) {
         setInitKey(site, "M1download", "http://127.0.0.1:9/elsewhere/Tiny.zip");
     },
     "lies outside the site"},
    {"plain http to another host",
     [](PublishWorkspace &, const std::string &site) {
         setInitKey(site, "eula", "http://example.com/eula");
     },
     "FAIL  installer: init.txt eula http://example.com/eula: plain http:// is accepted only"},
    {"ratio out of range",
     [](PublishWorkspace &, const std::string &site) {
         // Valid JSON and a whole number, so only the range can refuse it.
         writeFile(site + "/config/install.json", "{\"installConfig\":{\"install_B_ratio\":150}}");
     },
     "FAIL  configuration: install_B_ratio 150: outside 0-100"},
    {"remote configuration not JSON",
     [](PublishWorkspace &, const std::string &site) {
         // Unlike the row above, this fails while the file is parsed, before a ratio is looked
         // for.
         writeFile(site + "/config/install.json", "<html>");
     },
     "FAIL  configuration: remote configuration: "},
    {"carousel image missing",
     [](PublishWorkspace &, const std::string &site) {
         // The description inside the package still names en-2.png for page 2.
         repackCarousel(site, "en",
                        [](const std::string &folder) { fs::remove(folder + "/en-2.png"); });
     },
     "FAIL  carousel: cyclescroll-en.zip: page 2 image en-2.png: missing or empty"},
    {"carousel entry leaving its folder",
     [](PublishWorkspace &, const std::string &site) {
         const std::string zip = site + "/carousel/cyclescroll-de.zip";
         // The source file must exist for the writer to pack it; what the check refuses is the
         // entry's name, which would unpack outside the target folder.
         writeFile(site + "/../evil.png", "x");
         hoist::publish::writeReproducibleZip(zip, {{"../evil.png", site + "/../evil.png"}});
     },
     "FAIL  carousel: cyclescroll-de.zip: entry \"../evil.png\" has an unsafe name"},
};

class PublishTamper : public ::testing::TestWithParam<TamperCase> {};

TEST_P(PublishTamper, CheckFindsIt) {
    PublishWorkspace ws;
    ws.makeKeys();
    const std::string site = ws.release();
    // No key is passed here or below, so the check relies on the one in the bundle. The row in
    // which the bundle carries another key depends on that.
    ToolRun clean = runPublish({"check", site});
    ASSERT_EQ(clean.status, 0) << clean.output;

    GetParam().tamper(ws, site);
    ToolRun check = runPublish({"check", site});
    // Exactly 1: a usage error would give 2 and would mean that the site was not examined.
    EXPECT_EQ(check.status, 1) << check.output;
    EXPECT_NE(check.output.find(GetParam().failure), std::string::npos)
        << GetParam().failure << "\n"
        << check.output;
}

// googletest accepts only letters, digits and underscores in these names and wants them distinct,
// so two descriptions must not become the same name.
INSTANTIATE_TEST_SUITE_P(Cases, PublishTamper, ::testing::ValuesIn(kCases),
                         [](const auto &row) { return hoist::test::caseName(row.param.name); });

// Two faults in two groups. The installer group runs first and fails, so the missing signature
// must not be mentioned at all.
TEST(PublishCheck, TheFirstFailingClassEndsTheCheck) {
    PublishWorkspace ws;
    ws.makeKeys();
    const std::string site = ws.release();
    setInitKey(site, "publicKey", "");
    fs::remove(site + "/archives/Tiny.zip.sig");
    ToolRun check = runPublish({"check", site});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.output.find("check failed in installer"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("archives:"), std::string::npos) << check.output;
}

// The bundle and the signatures fit each other here, so the site on its own looks right; only the
// key given from outside shows that it is another publisher's.
TEST(PublishCheck, AnExpectedKeyOtherThanTheBundlesFails) {
    PublishWorkspace ws;
    ws.makeKeys();
    const std::string site = ws.release();
    ASSERT_EQ(runPublish({"keys", ws.path("other")}).status, 0);
    ToolRun check = runPublish({"check", site, "--public-key", ws.path("other/publisher.pub")});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.output.find("FAIL  installer: publicKey is the expected key"),
              std::string::npos)
        << check.output;
}

}  // namespace
