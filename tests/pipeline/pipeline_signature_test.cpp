// Install runs of a product whose init.txt carries a publicKey: the archive is installed only
// with a signed release statement beside it that names this archive, edition and version;
// anything else ends like a digest mismatch (-3001) with the archive kept and the earlier copy
// untouched. Without a key nothing is asked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "installer/shell/app_delegate.h"
#include "platform/core/files.h"
#include "tests/pipeline/pipeline_fixtures.h"
#include "tests/pipeline/signing_key.h"

namespace fs = std::filesystem;
using hoist::test::PipelineHarness;
using hoist::test::ProductRelease;
using hoist::test::ServedFile;
using hoist::test::SigningKey;

namespace {

// Compared whole and in order with what the harness recorded, so a step that is missing, added or
// moved fails a test just as a wrong outcome does. The list ends at the refused download result,
// with no later install step.
const std::vector<std::string> kSignatureRefused = {
    "clickinstall ",
    "startdownload official",
    "downloadplatform intel",
    "comparemd5failed signature",
    "downloadresult signaturefailed",
};

// The prefix is looked for at position 0 only, so a path in the middle of a request line does not
// count. Longer paths do match: "GET /cdn/HoistDemo.zip" would also count the requests for
// ".zip.sig" and ".zip.md5", so pass the full path of the file meant.
size_t countRequests(const PipelineHarness &h, const std::string &prefix) {
    size_t n = 0;
    for (const std::string &r : h.server.requests())
        n += r.rfind(prefix, 0) == 0;
    return n;
}

// Replaces the controller's configuration as a whole, starting from the harness's own. Call it
// after createController, since it writes into that controller, and before startAfterLaunch. The
// key is a PlistValue rather than a string so that a test can also pass one of the wrong kind.
void useKey(PipelineHarness &h, const platform::PlistValue &publicKey,
            const std::string &minimumVersion = "") {
    platform::PlistDictionary config = h.config();
    config["publicKey"] = publicKey;
    if (!minimumVersion.empty())
        config["minimumVersion"] = minimumVersion;
    h.controller().dictRead = hoist::InstallerConfig(config);
}

TEST(SignedInstallRun, AValidSignatureInstalls) {
    PipelineHarness h;
    SigningKey key;
    std::string zip = h.publish(h.product);
    // The statement carries the size and SHA-256 of the bytes that publish returned, so it has to
    // be made from exactly that archive.
    h.server.put("/cdn/HoistDemo.zip.sig", {key.statementFile(zip)});
    h.createController();
    // The minimum equals the version that statementFile writes by default, 2.0.1, so this run also
    // shows that a release exactly at the minimum is accepted.
    useKey(h, key.publicKeyBase64(), "2.0.1");
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    EXPECT_EQ(h.controller().m_nFinishedResult, 0);
    EXPECT_TRUE(fs::exists(h.appPath() + "/Contents/MacOS/HoistDemo"));
    EXPECT_NE(h.logText().find("compare signature Failed:0"), std::string::npos);
    EXPECT_EQ(countRequests(h, "GET /cdn/HoistDemo.zip.sig"), 1u);
}

TEST(SignedInstallRun, EveryBadSignatureEndsLikeADigestMismatch) {
    struct Case {
        const char *name;
        // Serves the archive, side file and signature; returns the key init.txt carries.
        std::function<std::string(PipelineHarness &, const SigningKey &)> serve;
        // Expected true in the five cases where a well-formed statement contradicts the key,
        // archive, version or edition, and false in the four where the statement is absent or
        // unusable or the key itself cannot be read.
        bool deletedNextTime;  // m_bReInstallDownlod: the file is bad, not merely unproven
        const char *logLine;
        std::string minimumVersion = "";
    } cases[] = {
        {"archive changed, side file recomputed",
         [](PipelineHarness &h, const SigningKey &key) {
             std::string zip = h.publish(h.product);
             std::string statement = key.statementFile(zip);
             // One flipped bit keeps the archive's length, so the size in the statement still
             // agrees and only the digest can tell the two apart. The statement above was made
             // before the change.
             zip[zip.size() / 2] ^= 0x20;
             h.server.put("/cdn/HoistDemo.zip", {zip});
             // With a side file that fits the changed bytes the MD5 comparison passes, and the run
             // gets as far as the signature check.
             h.server.put("/cdn/HoistDemo.zip.md5",
                          {hoist::test::sideFileFor(zip, "HoistDemo-2.0.1.zip")});
             h.server.put("/cdn/HoistDemo.zip.sig", {statement});
             return key.publicKeyBase64();
         },
         true, "not the one the statement describes"},
        {"signed by another key",
         [](PipelineHarness &h, const SigningKey &key) {
             // This key signs the statement, but the case returns the public half of `key`, so the
             // statement is correct in content and fails only on its signature.
             SigningKey other;
             h.server.put("/cdn/HoistDemo.zip.sig", {other.statementFile(h.publish(h.product))});
             return key.publicKeyBase64();
         },
         true, "the statement's signature does not match"},
        {"a signed 1.0.0 replayed over 2.0.1",
         [](PipelineHarness &h, const SigningKey &key) {
             // Archive, side file and statement all agree on 1.0.0 and the right key signed them.
             // Only the minimum version of 2.0.1, given as the case's last field, makes the run
             // refuse this release.
             ProductRelease old = h.product;
             old.version = "1.0.0";
             std::string zip = h.publish(old);
             h.server.put("/cdn/HoistDemo.zip.sig",
                          {key.statementFile(zip, "HoistDemo.zip", "1.0.0")});
             return key.publicKeyBase64();
         },
         true, "older than the installer's minimum 2.0.1", "2.0.1"},
        {"a statement of another version than the side file's",
         [](PipelineHarness &h, const SigningKey &key) {
             std::string zip = h.publish(h.product);
             // The case sets no minimum version, so the refusal can come only from comparing 2.0.0
             // in the statement with 2.0.1 in the side file.
             h.server.put("/cdn/HoistDemo.zip.sig",
                          {key.statementFile(zip, "HoistDemo.zip", "2.0.0")});
             return key.publicKeyBase64();
         },
         true, "the side file names 2.0.1"},
        {"a statement of the other edition",
         [](PipelineHarness &h, const SigningKey &key) {
             std::string zip = h.publish(h.product);
             // Name, version, size and digest are right; just the edition differs from the
             // official one that the run downloads.
             h.server.put("/cdn/HoistDemo.zip.sig",
                          {key.statementFile(zip, "HoistDemo.zip", "2.0.1", "release")});
             return key.publicKeyBase64();
         },
         true, "not official"},
        {"a bare signature of the archive",
         [](PipelineHarness &h, const SigningKey &key) {
             // The right key signed the archive's bytes directly. That names no version or
             // edition, so it is refused as a statement even though the signature itself is
             // genuine.
             h.server.put("/cdn/HoistDemo.zip.sig", {key.signatureFile(h.publish(h.product))});
             return key.publicKeyBase64();
         },
         false, "not a release statement"},
        {"no signature file",
         [](PipelineHarness &h, const SigningKey &key) {
             h.publish(h.product);
             return key.publicKeyBase64();
         },
         false, "signature request error: HTTP status 404"},
        {"an error page for a signature",
         [](PipelineHarness &h, const SigningKey &key) {
             h.publish(h.product);
             h.server.put("/cdn/HoistDemo.zip.sig", {"<html>busy</html>"});
             return key.publicKeyBase64();
         },
         false, "not a release statement"},
        {"a public key that is not one",
         [](PipelineHarness &h, const SigningKey &key) {
             // Everything served is valid here, which leaves the key in the configuration as the
             // sole reason to refuse.
             h.server.put("/cdn/HoistDemo.zip.sig", {key.statementFile(h.publish(h.product))});
             return std::string("not-a-key");
         },
         false, "publicKey is not a base64 Ed25519 key"},
    };
    for (const Case &c : cases) {
        PipelineHarness h;
        SigningKey key;
        // An older copy is put in place first, so that the run has something it could damage; its
        // Info.plist is compared before and after.
        ProductRelease earlier = h.product;
        earlier.version = "0.9.0";
        h.installEarlier(earlier);
        const std::string before =
            platform::readWholeFile(h.appPath() + "/Contents/Info.plist").value_or("");
        std::string publicKey = c.serve(h, key);
        h.createController();
        useKey(h, publicKey, c.minimumVersion);
        h.startAfterLaunch();
        // Successful runs are awaited with waitForExit. A refused one ends with the result view
        // showing, which the last check of this loop looks at.
        ASSERT_TRUE(h.waitForRunEnd()) << c.name;
        EXPECT_EQ(h.events(), kSignatureRefused) << c.name;
        EXPECT_EQ(h.controller().m_nFinishedResult, -3001) << c.name;
        EXPECT_EQ(h.controller().m_bReInstallDownlod, c.deletedNextTime) << c.name;
        EXPECT_FALSE(h.controller().m_bFinishedDownlod) << c.name;
        EXPECT_TRUE(fs::exists(h.downloadPath())) << "the archive is kept: " << c.name;
        EXPECT_EQ(platform::readWholeFile(h.appPath() + "/Contents/Info.plist").value_or(""),
                  before)
            << "the earlier copy is untouched: " << c.name;
        EXPECT_TRUE(h.admin.programs.empty()) << "nothing unpacked: " << c.name;
        EXPECT_NE(h.logText().find(c.logLine), std::string::npos) << c.name << "\n" << h.logText();
        EXPECT_FALSE(h.controller().btnInstall->isHidden()) << "result view: " << c.name;
    }
}

// A publicKey of another kind than a text never switches the check off.
TEST(SignedInstallRun, AKeyThatIsNotATextRefusesEveryArchive) {
    // Data, an integer and an empty array stand for the property list kinds that are not text.
    // Treating one of them as "no key" would install the archive unchecked.
    for (const platform::PlistValue &notText :
         {platform::PlistValue::data({1, 2, 3}), platform::PlistValue(int64_t{7}),
          platform::PlistValue(platform::PlistArray{})}) {
        PipelineHarness h;
        SigningKey key;
        // The statement is valid for the archive, so a run that merely skipped the odd key would
        // succeed and fail the checks below.
        h.server.put("/cdn/HoistDemo.zip.sig", {key.statementFile(h.publish(h.product))});
        h.createController();
        useKey(h, notText);
        h.startAfterLaunch();
        ASSERT_TRUE(h.waitForRunEnd());
        EXPECT_EQ(h.events(), kSignatureRefused);
        // No earlier copy was installed in this test, so the path must not exist at all.
        EXPECT_FALSE(fs::exists(h.appPath()));
    }
}

TEST(SignedInstallRun, WithoutAKeyNoSignatureIsAskedFor) {
    PipelineHarness h;
    h.publish(h.product);
    h.createController();
    h.startAfterLaunch();
    ASSERT_TRUE(h.waitForExit()) << h.logText();
    EXPECT_EQ(h.controller().m_nFinishedResult, 0);
    EXPECT_EQ(countRequests(h, "GET /cdn/HoistDemo.zip.sig"), 0u);
    // Even the log stays silent about signatures, which shows that the check is not entered rather
    // than entered and passed.
    EXPECT_EQ(h.logText().find("signature"), std::string::npos);
}

}  // namespace
