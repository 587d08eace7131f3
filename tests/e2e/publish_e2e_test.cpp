// A product published with hoist-publish end to end: the tool makes keys, the site and the
// branded bundle (from this sandbox's copy of hoist.app); nginx serves the site; the branded
// installer installs and starts the product. A tampered archive whose side file was made to
// match is refused by its signature: -3001, the earlier copy untouched.

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>

#include "platform/core/files.h"
#include "platform/core/task.h"
#include "tests/e2e/support/e2e_test_base.h"

namespace fs = std::filesystem;

namespace hoist::e2e {
namespace {

class PublishedSite : public EndToEndTest {
  protected:
    // Keys, a release of the sandbox's product into its document root, the check of the served
    // site, and the branded bundle put in the place of the sandbox's installer.
    void publish() {
        runTool({"keys", sandbox->root() + "/keys"});
        std::string error;
        auto build = sandbox->stageProduct(ProductRelease{}, &error);
        ASSERT_TRUE(build) << error;
        const std::string publisher = sandbox->root() + "/publisher.json";
        ASSERT_TRUE(platform::createDirectories(sandbox->root() + "/pages"));
        for (const char *page : {"privacy.html", "eula.html"}) {
            ASSERT_TRUE(platform::writeFileAtomically(sandbox->root() + "/pages/" + page,
                                                      "<html>" + std::string(page) + "</html>\n"));
        }
        ASSERT_TRUE(platform::writeFileAtomically(publisher, publisherFile(*build)));
        runTool({"release", publisher, "--out", sandbox->documentRoot()});
        runTool({"check", sandbox->server().url("/"), "--public-key",
                 sandbox->root() + "/keys/publisher.pub"});

        const std::string branded = sandbox->documentRoot() + "/installer/hoist.app";
        fs::remove_all(sandbox->bundleDir());
        fs::copy(branded, sandbox->bundleDir(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    std::string archive() const { return sandbox->documentRoot() + "/archives/HoistDemo.zip"; }

    std::string publisherFile(const std::string &build) const {
        Json::Value p;
        p["product"]["name"] = "Hoist Demo";
        p["product"]["bundleIdentifier"] = sandbox->productIdentifier();
        p["product"]["productID"] = "hoistdmo";
        p["product"]["productGUID"] = "{6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f}";
        p["product"]["officialBuild"] = build;
        p["product"]["archiveName"] = "HoistDemo";
        p["site"]["baseAddress"] = sandbox->server().url("/");
        p["site"]["abRatio"] = 0;
        // The pages the agreement line links to, served by the site itself.
        p["site"]["documents"]["privacy.html"] = sandbox->root() + "/pages/privacy.html";
        p["site"]["documents"]["eula.html"] = sandbox->root() + "/pages/eula.html";
        // Named "hoist", so the support folder is the one the sandbox looks into.
        p["installer"]["name"] = "hoist";
        p["installer"]["bundleIdentifier"] = sandbox->installerIdentifier();
        p["installer"]["template"] = sandbox->bundleDir();
        p["installer"]["telemetry"] = true;
        p["installer"]["measurement"] = "G-E2ETEAM##e2e-team-secret";
        p["installer"]["privacy"] = sandbox->server().url("/privacy.html");
        p["installer"]["eula"] = sandbox->server().url("/eula.html");
        p["privateKey"] = sandbox->root() + "/keys/publisher.key";
        return Json::writeString(Json::StreamWriterBuilder(), p);
    }

    void runTool(const std::vector<std::string> &arguments) {
        platform::TaskResult result = platform::runTask(publishTool(), arguments);
        ASSERT_TRUE(result.succeeded()) << arguments[0] << ":\n" << result.output;
    }
};

TEST_F(PublishedSite, TheBrandedInstallerInstallsAndStartsTheProduct) {
    ASSERT_NO_FATAL_FAILURE(publish());
    ExitStatus status = runOnce();
    ASSERT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
    expectInstalledFrom(*sandbox, archive());
    ASSERT_EQ(sandbox->productStarts().size(), 1u);
    EXPECT_NE(sandbox->logText().find("compare signature Failed:0"), std::string::npos)
        << sandbox->logText();
    bool signatureFetched = false;
    for (const AccessEntry &entry : sandbox->server().accessLog())
        signatureFetched |= entry.uri == "/archives/HoistDemo.zip.sig" && entry.status == 200;
    EXPECT_TRUE(signatureFetched);
}

TEST_F(PublishedSite, ATamperedArchiveEndsAtTheSignatureWithTheEarlierCopyIntact) {
    ASSERT_NO_FATAL_FAILURE(publish());
    std::string error;
    ProductRelease earlier;
    earlier.version = "1.0.0";
    ASSERT_TRUE(sandbox->installProduct(earlier, &error)) << error;
    const std::string earlierInfo =
        platform::readWholeFile(sandbox->installedProduct() + "/Contents/Info.plist").value_or("");

    // One byte of the deflated data changed; the side file recomputed so the digest matches.
    std::string bytes = platform::readWholeFile(archive()).value_or("");
    ASSERT_GT(bytes.size(), 1000u);
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(platform::writeFileAtomically(archive(), bytes));
    ASSERT_TRUE(platform::writeFileAtomically(archive() + ".md5",
                                              md5Hex(archive()) + " *HoistDemo-2.0.1.zip\n"));

    auto hoist = start();
    ASSERT_TRUE(hoist);
    Json::Value view = waitForResultCode(-3001, hoist.get());
    EXPECT_TRUE(DriverClient::outletVisible(view, "btnInstall"));
    EXPECT_EQ(
        platform::readWholeFile(sandbox->installedProduct() + "/Contents/Info.plist").value_or(""),
        earlierInfo)
        << "the earlier copy is untouched";
    EXPECT_TRUE(sandbox->productStarts().empty());
    EXPECT_TRUE(fs::exists(sandbox->downloadPath())) << "the downloaded archive is kept";
    EXPECT_NE(sandbox->logText().find("compare signature Failed:1"), std::string::npos)
        << sandbox->logText();
    auto refused = [](const tools::RecordedEvent &event) {
        return event.name == "comparemd5failed_1st" && event.label == "signature";
    };
    auto events = waitForEvent(refused);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), refused)) << describe(events);

    platform::TaskResult check =
        platform::runTask(publishTool(), {"check", sandbox->documentRoot()});
    EXPECT_FALSE(check.succeeded());
    EXPECT_NE(check.output.find("FAIL  archives: archives/HoistDemo.zip.sig describes the archive"),
              std::string::npos)
        << check.output;
}

}  // namespace
}  // namespace hoist::e2e
