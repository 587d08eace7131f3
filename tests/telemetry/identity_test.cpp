// The identity records and the identity file, without a host process.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/core/plist.h"
#include "telemetry/curl_library.h"
#include "telemetry/product_identity.h"
#include "tests/telemetry/collector.h"
#include "tests/telemetry/tally_host.h"
#include "tests/telemetry/tally_test_support.h"

namespace tally_test {
namespace {

// Gives each test its own sandbox as data folder and a product whose guid matches the file name
// that path() builds. A test can therefore plant an identity file, call read(), and inspect the
// same file afterwards.
class IdentityFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", sandbox.dataDir().c_str(), 1);
        std::strcpy(product.guid, kGuidInner.c_str());
    }

    // The structure starts zeroed, so whatever a test finds in it was put there by GetCEIPInfo.
    // The call can also create or rewrite the file at path().
    tally::CEIPINFO read() {
        tally::CEIPINFO info{};
        tally::GetCEIPInfo(&info, &product);
        return info;
    }

    std::string path() const { return sandbox.identityFile(kGuidInner); }

    Sandbox sandbox;
    tally::PRODUCTINFO product{};
};

// Each row writes a stored dictionary, reads the identity through the library and compares the
// file before and after. A usable identifier must leave the file's content alone; an unusable one
// must be replaced without losing the other keys.
TEST_F(IdentityFileTest, StoredIdentityAndParticipation) {
    struct Row {
        const char *name;
        std::string fileXml;  // the members of the stored dictionary
        bool ceip;
        std::string identifier;  // "new" when a fresh one must replace the stored one
    };
    // The stored form has braces around the 36-character client id, 38 characters in all, which is
    // the length expected of a fresh identifier below.
    const std::string id = "<key>CEIPIdentifier</key><string>{" + kClientId + "}</string>";
    const std::vector<Row> rows = {
        {"identifier kept", id, true, "{" + kClientId + "}"},
        {"CEIP false", id + "<key>CEIP</key><false/>", false, "{" + kClientId + "}"},
        {"CEIP number 0", id + "<key>CEIP</key><integer>0</integer>", false, "{" + kClientId + "}"},
        {"CEIP as text ignored", id + "<key>CEIP</key><string>NO</string>", true,
         "{" + kClientId + "}"},
        {"unbraced identifier used as is", "<key>CEIPIdentifier</key><string>plain</string>", true,
         "plain"},
        {"over-long identifier",
         "<key>CEIPIdentifier</key><string>{" + kClientId +
             "x}</string><key>CEIP</key><false/><key>Other</key><string>kept</string>",
         false, "new"},
        {"identifier not a text",
         "<key>CEIPIdentifier</key><integer>7</integer>"
         "<key>Other</key><string>kept</string>",
         true, "new"},
        {"empty identifier", "<key>CEIPIdentifier</key><string></string>", true, "new"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::create_directories(sandbox.dataDir() + "/db");
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before it is read back. Opening it also truncates the file, so nothing from the
        // previous row remains.
        std::ofstream(path()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist "
                                 "version=\"1.0\"><dict>"
                              << row.fileXml << "</dict></plist>";
        // Both states are compared as parsed dictionaries, so differences in layout or white space
        // do not matter. The assertion also catches a row whose own XML is malformed.
        auto before = platform::readPlistDictionary(path());
        ASSERT_TRUE(before);
        tally::CEIPINFO info = read();
        EXPECT_EQ(info.ceip, row.ceip);
        auto after = platform::readPlistDictionary(path());
        ASSERT_TRUE(after);
        // "new" is a marker and not an expected value: a fresh identifier can't be known
        // beforehand, so only its length and its presence in the file are checked.
        if (row.identifier != "new") {
            EXPECT_EQ(info.identifier, row.identifier);
            EXPECT_EQ(after, before);  // a usable identity is not rewritten
            continue;
        }
        EXPECT_EQ(std::strlen(info.identifier), 38u);
        // The returned identifier must be the stored one, or the next start would report a
        // different client.
        EXPECT_EQ(*after->at("CEIPIdentifier").asString(), info.identifier);
        // In the over-long row this covers both CEIP and Other, so a refusal to take part survives
        // the replacement.
        for (const auto &[key, value] : *before) {
            if (key != "CEIPIdentifier") {
                EXPECT_EQ(after->at(key), value) << key;  // the other keys survive
            }
        }
    }
}

// A file that can't be parsed counts as having no identity: a fresh one is returned and also
// written over the damaged text.
TEST_F(IdentityFileTest, DamagedFileGetsAFreshIdentity) {
    std::filesystem::create_directories(sandbox.dataDir() + "/db");
    std::ofstream(path()) << "not a property list";
    tally::CEIPINFO info = read();
    ASSERT_EQ(std::strlen(info.identifier), 38u);
    auto after = platform::readPlistDictionary(path());
    ASSERT_TRUE(after);
    EXPECT_EQ(*after->at("CEIPIdentifier").asString(), info.identifier);
}

TEST_F(IdentityFileTest, TheFileAndItsFolderAreTheUsersAlone) {
    // The sandbox has no identity yet, so this read makes both the folder and the file whose modes
    // are checked next.
    ASSERT_EQ(std::strlen(read().identifier), 38u);
    namespace fs = std::filesystem;
    // The comparison is exact: 0600 for the file and 0700 for the folder, so a single group or
    // other bit fails the test.
    EXPECT_EQ(fs::status(path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(sandbox.dataDir() + "/db").permissions(), fs::perms::owner_all);
}

TEST_F(IdentityFileTest, NoGuidMeansNoIdentity) {
    // An empty guid yields an empty identifier, while participation still reads as true.
    product.guid[0] = '\0';
    tally::CEIPINFO info = read();
    EXPECT_TRUE(info.ceip);
    EXPECT_STREQ(info.identifier, "");
}

// Hosts starting at the same moment on an empty identity folder: one identity file is made,
// and every host sends the client id it holds.
TEST(IdentityRaceTest, HostsStartingTogetherAgreeOnOneClientId) {
    constexpr int kHosts = 8;
    Sandbox sandbox;
    Collector collector;
    std::vector<std::unique_ptr<TallyHost>> hosts;
    for (int i = 0; i < kHosts; ++i) {
        HostOptions options;
        // Each host gets its own bundle folder but shares the sandbox, so all of them compete for
        // one identity file.
        options.bundleFolder = sandbox.root() + "/host" + std::to_string(i);
        hosts.push_back(std::make_unique<TallyHost>(sandbox, collector.endpoint(), options));
    }
    // Every init is sent before the first answer is read. Waiting for each answer in turn would
    // run the hosts one after another, and they would no longer race for the file.
    for (auto &host : hosts) {
        host->send({"init", kMeasurement, "id", kGuid});
    }
    for (auto &host : hosts) {
        EXPECT_EQ(host->answer(), "init 0");
        host->command({"core", "c", "start", "", "0"});
    }
    // Each host sends one event, so eight requests are expected; a count above eight fails as well
    // as one below.
    ASSERT_EQ(collector.waitFor(kHosts), static_cast<size_t>(kHosts));
    for (auto &host : hosts) {
        host->command({"close"});
    }
    // A set folds equal ids together, so agreement among the hosts leaves exactly one element.
    std::set<std::string> sent;
    for (const auto &request : collector.requests()) {
        sent.insert(parseJson(request.body)["client_id"].asString());
    }
    const std::string file = sandbox.identityFile(kGuidInner);
    auto identity = platform::readPlistDictionary(file);
    ASSERT_TRUE(identity);
    // The file holds the id in braces; substr(1, 36) drops them to match the bare id sent in the
    // body.
    EXPECT_EQ(sent,
              std::set<std::string>{identity->at("CEIPIdentifier").asString()->substr(1, 36)});
    // Nothing but the identity file is left in its folder, and only its owner may read it.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(sandbox.dataDir() + "/db")) {
        names.push_back(entry.path().filename().string());
    }
    // The exact list also fails if a temporary or lock file was left behind by a host that lost
    // the race.
    EXPECT_EQ(names, std::vector<std::string>{kGuidInner + ".plist"});
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ProductInfoTest, VersionKeepsAtMostThreeParts) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"2.0.1.123", "2.0.1"}, {"10", "10"},    {"1.2.3", "1.2.3"},
        {"1.2", "1.2"},         {"1...", "1.."}, {"", ""}};
    for (const auto &[in, out] : rows) {
        char version[tally::kProductVersionSize];
        std::strcpy(version, in.c_str());
        tally::trimVersionToThreeParts(version);
        EXPECT_EQ(version, out) << in;
    }
}

// Sixteen characters fit the limit and seventeen do not. A text that is too long is not truncated,
// and the earlier value is cleared and not kept.
TEST(ProductInfoTest, CopyWhenFitsLeavesTheFieldEmptyOtherwise) {
    char field[tally::kProductVersionSize] = "old";
    EXPECT_TRUE(tally::copyWhenFits(field, tally::kVersionCopyLimit, "1234567890123456"));
    EXPECT_STREQ(field, "1234567890123456");
    EXPECT_FALSE(tally::copyWhenFits(field, tally::kVersionCopyLimit, "12345678901234567"));
    EXPECT_STREQ(field, "");
}

// Everything up to the last slash is kept and the library name follows it. A path without a slash
// gives the bare name, which leaves the search to the dynamic loader.
TEST(CurlLibraryPathTest, BesideTheExecutableOrBareName) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"/x/Host.app/Contents/MacOS/host", "/x/Host.app/Contents/MacOS/libcurl.so.4"},
        {"/host", "/libcurl.so.4"},
        {"host", "libcurl.so.4"},
        {"", "libcurl.so.4"},
    };
    for (const auto &[exe, expected] : rows) {
        char out[tally::kLibraryPathSize];
        ASSERT_TRUE(tally::curlLibraryPath(exe.c_str(), out)) << exe;
        EXPECT_EQ(out, expected);
    }
    // The longest directory that still fits, and one byte more.
    size_t room = tally::kLibraryPathSize - sizeof tally::kCurlLibraryName;
    char out[tally::kLibraryPathSize];
    EXPECT_TRUE(tally::curlLibraryPath((std::string(room - 1, 'd') + "/exe").c_str(), out));
    EXPECT_EQ(std::strlen(out), tally::kLibraryPathSize - 1);
    EXPECT_FALSE(tally::curlLibraryPath((std::string(room, 'd') + "/exe").c_str(), out));
    EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace tally_test
