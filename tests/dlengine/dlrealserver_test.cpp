// The engine against servers and a proxy nobody here wrote, from Debian, on 127.0.0.1:
// lighttpd behind a redirect and with a file replaced before a resume, Python's http.server
// (no byte ranges) with eight ranges, and squid for http and for https through CONNECT.
#include <curl/curl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "installer/dlengine/dlnet.h"
#include "installer/dlengine/dlresume.h"
#include "tests/dlengine/dl_fixture.h"
#include "tests/support/http_fault_server.h"
#include "tests/support/local_http_server.h"
#include "tests/support/real_servers.h"
#include "tests/support/tls_files.h"

#include "installer/dlengine/dlengine.h"

namespace hoist::test {
namespace {

constexpr size_t LENGTH = 3u << 20;

class RealServer : public ::testing::Test {
  protected:
    void TearDown() override { dl_release(); }
    int32_t fetch(const std::string &url, int32_t nparts) {
        int32_t rc = dl_download(url.c_str(), target().c_str(), nparts);
        dl_release();
        return rc;
    }
    std::string target() const { return dir.file("target.bin"); }
    std::string publish(const std::string &bytes) const { return root.write("archive.zip", bytes); }
    TempDir dir;
    TempDir root;
};

// A header field of a HEAD answer, as the server sends it.
std::string head_field(const std::string &url, const std::string &name) {
    CURL *curl = curl_easy_init();
    std::string headers;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char *line, size_t size, size_t count, void *out) {
            static_cast<std::string *>(out)->append(line, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::string key = "\n" + name + ": ";
    size_t at = headers.find(key);
    if (at == std::string::npos) {
        return {};
    }
    size_t from = at + key.size();
    return headers.substr(from, headers.find('\r', from) - from);
}

TEST_F(RealServer, LighttpdBehindARedirectServesTheFileToOneAndEightRanges) {
    HOIST_REQUIRE_PROGRAM(LIGHTTPD);
    ServerProcess lighttpd;
    std::string error;
    ASSERT_TRUE(start_lighttpd(&lighttpd, dir.path(), root.path(), &error)) << error;
    std::string content = random_bytes(LENGTH);
    publish(content);
    for (int32_t n : {1, 8}) {
        std::remove(target().c_str());
        ASSERT_EQ(fetch(lighttpd.url("/moved/archive.zip"), n), DL_OK) << n;
        EXPECT_EQ(read_file(target()), content) << n;
    }
}

// The leftovers of an interrupted session against the server's file as it was then: the first
// kept bytes, the trailer, and the record of the validators the server named.
void leave_partial(const std::string &path, const std::string &old, size_t kept,
                   const std::string &etag, const std::string &modified) {
    write_partial(path, old.substr(0, kept) + std::string(old.size() - kept, '\0'), 1,
                  {{static_cast<int64_t>(kept), static_cast<int64_t>(old.size()) - 1}});
    char record[512];
    ASSERT_TRUE(dlresume_path(path.c_str(), record, sizeof(record)));
    std::ofstream(record) << "length " << old.size() << "\netag " << etag << "\nlast-modified "
                          << modified << "\n";
}

TEST_F(RealServer, LighttpdFileReplacedBeforeTheResumeIsFetchedAgainNotSpliced) {
    HOIST_REQUIRE_PROGRAM(LIGHTTPD);
    ServerProcess lighttpd;
    std::string error;
    ASSERT_TRUE(start_lighttpd(&lighttpd, dir.path(), root.path(), &error)) << error;
    const std::string url = lighttpd.url("/archive.zip");
    for (size_t new_length : {LENGTH, LENGTH + 4096}) {
        std::string old = random_bytes(LENGTH, 1);
        std::string path = publish(old);
        utimbuf then{1700000000, 1700000000};
        utime(path.c_str(), &then);
        std::string etag = head_field(url, "ETag");
        std::string modified = head_field(url, "Last-Modified");
        ASSERT_FALSE(etag.empty());
        leave_partial(target(), old, LENGTH / 2, etag, modified);

        std::string replaced = random_bytes(new_length, 2);
        publish(replaced);  // written now: another date, so another ETag
        ASSERT_NE(head_field(url, "ETag"), etag);
        ASSERT_EQ(fetch(url, 1), DL_OK) << new_length;
        EXPECT_EQ(read_file(target()), replaced) << new_length;
    }
}

TEST_F(RealServer, LighttpdUnchangedFileIsResumedFromItsTrailer) {
    HOIST_REQUIRE_PROGRAM(LIGHTTPD);
    ServerProcess lighttpd;
    std::string error;
    ASSERT_TRUE(start_lighttpd(&lighttpd, dir.path(), root.path(), &error)) << error;
    const std::string url = lighttpd.url("/archive.zip");
    std::string content = random_bytes(LENGTH, 4);
    publish(content);
    leave_partial(target(), content, LENGTH / 2, head_field(url, "ETag"),
                  head_field(url, "Last-Modified"));
    // A resume that fetched everything again would still give the file; the zeros prove the
    // kept half was not fetched: lighttpd would have written the real bytes over them.
    std::string marked = content;
    std::fstream part(target(), std::ios::in | std::ios::out | std::ios::binary);
    part.seekp(0);
    part.write("KEPT", 4);
    part.close();
    marked.replace(0, 4, "KEPT");
    ASSERT_EQ(fetch(url, 1), DL_OK);
    EXPECT_EQ(read_file(target()), marked);
}

TEST_F(RealServer, PythonHttpServerWithoutRangesServesEightRangesAsOne) {
    HOIST_REQUIRE_PROGRAM(PYTHON3);
    ServerProcess python;
    std::string error;
    ASSERT_TRUE(start_python_server(&python, root.path(), dir.file("python.log"), &error)) << error;
    std::string content = random_bytes(LENGTH);
    publish(content);
    ASSERT_EQ(fetch(python.url("/archive.zip"), 8), DL_OK);
    EXPECT_EQ(read_file(target()), content);
    EXPECT_FALSE(file_exists(target() + DLRESUME_SUFFIX));
}

class ThroughSquid : public RealServer {
  protected:
    void SetUp() override {
        HOIST_REQUIRE_PROGRAM(SQUID);
        std::string error;
        ASSERT_TRUE(start_squid(&squid, squid_dir.path(), &error)) << error;
        proxy = "http://127.0.0.1:" + std::to_string(squid.port());
    }
    TempDir squid_dir{TempDir::Reach::Others};  // squid drops root for its own user
    ServerProcess squid;
    std::string proxy;
};

TEST_F(ThroughSquid, HttpCostsTheServerNoMoreThanTheFile) {
    // squid reads the probe's 16 KiB in full: within 1 % from 1.6 MiB on.
    const size_t length = LENGTH;
    std::string content = random_bytes(length);
    HttpFaultServer origin(content);
    ScopedEnv via("http_proxy", proxy);
    ScopedEnv none("no_proxy", "");
    for (int32_t n : {1, 8}) {
        std::remove(target().c_str());
        origin.clear_log();
        ASSERT_EQ(fetch(origin.url(), n), DL_OK) << n;
        EXPECT_EQ(read_file(target()), content) << n;
        // Every request went through squid, and the probe cost the server no more than its
        // 16 KiB range.
        EXPECT_LE(origin.body_bytes(), length + length / 100) << n;
    }
}

TEST_F(ThroughSquid, HttpsThroughConnectToOneAndEightRanges) {
    TlsFiles tls;
    std::string content = random_bytes(LENGTH);
    LocalHttpServer origin(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str()));
    origin.server().Get("/archive.zip", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(content, "application/octet-stream");
    });
    origin.start();
    ScopedEnv via("https_proxy", proxy);
    ScopedEnv none("no_proxy", "");
    ScopedEnv trust(DLNET_CA_BUNDLE_ENV, tls.cert);
    for (int32_t n : {1, 8}) {
        std::remove(target().c_str());
        ASSERT_EQ(fetch(origin.url("/archive.zip"), n), DL_OK) << n;
        EXPECT_EQ(read_file(target()), content) << n;
    }
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(origin.port());
    std::string log = read_text_holding(squid_dir.file("access.log"), connect);
    EXPECT_NE(log.find(connect), std::string::npos) << log;
}

TEST_F(ThroughSquid, HttpsWithoutTheBundleIsRefused) {
    TlsFiles tls;
    LocalHttpServer origin(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str()));
    origin.server().Get("/archive.zip", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string(1000, 'x'), "application/octet-stream");
    });
    origin.start();
    ScopedEnv via("https_proxy", proxy);
    ScopedEnv none("no_proxy", "");
    EXPECT_EQ(fetch(origin.url("/archive.zip"), 1), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_FALSE(file_exists(target()));
}

}  // namespace
}  // namespace hoist::test
