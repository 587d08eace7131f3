// Many installers at once against one nginx: each with its own sandbox (bundle copy, bundle
// identifier, product identifier, support folder), since the single-instance and running-
// product checks are system-wide by design. Every run must install a verified archive and see
// its product running. Not part of `make test` (it takes the machine for a while): `make load`.
//   HOIST_LOAD_RUNS   number of installers (default 50)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "tests/e2e/support/e2e_test_base.h"
#include "tests/support/temp_dir.h"

namespace hoist::e2e {
namespace {

// Unset, non-numeric, zero and negative values all fall back to 50; "200" gives 200.
int runCount() {
    const char *text = std::getenv("HOIST_LOAD_RUNS");
    int runs = text ? std::atoi(text) : 0;
    return runs > 0 ? runs : 50;
}

TEST(Load, ManyInstallersAtOnceAgainstOneServer) {
    requireEverythingOrSkip();
    // A skip or fatal failure inside the helper returns from the helper alone, so the test has to
    // look for it and return itself.
    if (IsSkipped() || HasFatalFailure())
        return;
    hoist::test::TempDir shared;
    std::string error;
    NginxOptions options;
    options.workers = 4;
    // Declared after the temporary folder, so it is destroyed, and nginx stopped, before the
    // folder object goes.
    NginxServer server(shared.path() + "/server", shared.path() + "/www", options);
    std::filesystem::create_directories(shared.path() + "/www");
    ASSERT_TRUE(server.start(&error)) << error;

    const int runs = runCount();
    // Every sandbox is ready before the first launch, so the installers overlap and the measured
    // time holds no preparation.
    std::vector<std::unique_ptr<HoistSandbox>> sandboxes;
    for (int i = 0; i < runs; ++i) {
        auto sandbox = std::make_unique<HoistSandbox>("load-" + std::to_string(i), server,
                                                      "run" + std::to_string(i));
        ASSERT_TRUE(sandbox->setUp(&error)) << error;
        ASSERT_TRUE(sandbox->publishProduct({"cdn", "dl"}, {}, &error)) << error;
        // A ratio of 0 lies outside the range in which an edition is drawn, so no run depends on
        // chance.
        ASSERT_TRUE(sandbox->writeWebConfig("{\"installConfig\":{\"install_B_ratio\":0}}"));
        sandboxes.push_back(std::move(sandbox));
    }

    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ChildProcess>> installers;
    for (auto &sandbox : sandboxes) {
        LaunchOptions launch;
        launch.productLingerSeconds = 3;
        installers.push_back(sandbox->launch(&error, launch));
        ASSERT_TRUE(installers.back()) << error;
    }
    int succeeded = 0;
    for (int i = 0; i < runs; ++i) {
        // The limit is given to each wait anew, not to the whole loop. A missing status ends the
        // test, because the next lines dereference it.
        auto status = installers[i]->waitFor(std::chrono::seconds(300));
        ASSERT_TRUE(status) << "installer " << i << " did not end";
        // A failed installer does not end the loop, so the others are still waited for and
        // counted.
        EXPECT_TRUE(status->succeeded()) << "installer " << i << ": " << status->describe() << "\n"
                                         << sandboxes[i]->logText();
        succeeded += status->succeeded();
    }
    // Taken before the checks below, whose log reading and tree comparison would otherwise count
    // as load time.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    for (int i = 0; i < runs; ++i) {
        auto &sandbox = *sandboxes[i];
        // Success alone does not show that the digest was compared; this log line does.
        EXPECT_NE(sandbox.logText().find("compare md5 Failed:0"), std::string::npos)
            << "installer " << i << " did not verify its archive";
        expectInstalledFrom(sandbox, sandbox.documentRoot() + "/cdn/HoistDemo.zip");
        // Exactly one start: zero means the product was not opened, two that it was opened twice.
        EXPECT_EQ(sandbox.productStarts().size(), 1u) << "installer " << i;
    }
    uint64_t archiveBytes = 0, allBytes = 0;
    size_t requests = 0;
    for (const auto &entry : server.accessLog()) {
        allBytes += entry.bodyBytes;
        ++requests;
        // "/cdn/HoistDemo.zip.md5" holds the archive's name too, so side files are left out by the
        // second test. Partial and repeated transfers count with the bytes they really sent.
        if (entry.uri.find("/HoistDemo.zip") != std::string::npos &&
            entry.uri.find(".md5") == std::string::npos)
            archiveBytes += entry.bodyBytes;
    }
    // Comparing archive bytes with runs times archive size shows repeated downloads: 50 runs of a
    // 10 MB archive need 500 MB, and anything above that was sent more than once.
    std::cout << "load: " << succeeded << " of " << runs << " installers succeeded in " << seconds
              << " s wall; nginx served " << requests << " requests, " << allBytes
              << " body bytes (" << archiveBytes << " of them archive bytes, archive "
              << std::filesystem::file_size(sandboxes[0]->documentRoot() + "/cdn/HoistDemo.zip")
              << " bytes each)\n";
    // Properties go into the XML or JSON report of googletest, where runs can be compared without
    // parsing the output.
    RecordProperty("wall_seconds", std::to_string(seconds));
    RecordProperty("body_bytes", std::to_string(allBytes));
}

}  // namespace
}  // namespace hoist::e2e
