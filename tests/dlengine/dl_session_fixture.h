#pragma once
// A test with a misbehaving server serving `content` and a folder for the target.

#include <gtest/gtest.h>

#include <string>

#include "installer/dlengine/dlengine.h"
#include "installer/dlengine/dltesting.h"
#include "tests/dlengine/dl_fixture.h"
#include "tests/support/http_fault_server.h"

namespace hoist::test {

class DlSession : public ::testing::Test {
  protected:
    void serve(std::string bytes) {
        content = std::move(bytes);
        server = std::make_unique<HttpFaultServer>(content);
    }
    // Broken connections are retried after a short wait here; Retry-After still counts fully.
    void SetUp() override { dltesting_set_first_wait(TEST_FIRST_WAIT_MS); }
    void TearDown() override {
        dl_release();
        dltesting_set_first_wait(0);
    }
    static constexpr long TEST_FIRST_WAIT_MS = 10;

    // One download into the test folder, released at once.
    int32_t fetch(int32_t nparts, const std::string &name = "target.bin",
                  const std::string &path = "/file.bin") {
        int32_t rc = dl_download(server->url(path).c_str(), dir.file(name).c_str(), nparts);
        dl_release();
        return rc;
    }
    std::string target(const std::string &name = "target.bin") const { return dir.file(name); }

    TempDir dir;
    std::string content;
    std::unique_ptr<HttpFaultServer> server;
};

}  // namespace hoist::test
