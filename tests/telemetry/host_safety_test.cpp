// Hosts that are not hoist: a C host and a Python (ctypes) host close the library while other
// threads send, and let go of it without closing it first. None may crash, whatever the timing.

#include <gtest/gtest.h>

#include "tests/telemetry/collector.h"
#include "tests/telemetry/tally_host.h"
#include "tests/telemetry/tally_test_support.h"

namespace tally_test {
namespace {

using namespace std::chrono_literals;

struct HostCase {
    const char *name;
    HostProgram program;
};

const HostCase kHosts[] = {{"C", HostProgram::C}, {"Python", HostProgram::Python}};

// The Python interpreter is not built with the sanitizers, so it cannot load a library that is.
bool runnable(const HostCase &host) {
    return host.program == HostProgram::C || !TALLY_SANITIZED;
}

std::unique_ptr<TallyHost> startHost(const Sandbox &sandbox, const Collector &collector,
                                     HostProgram program) {
    HostOptions options;
    options.program = program;
    return std::make_unique<TallyHost>(sandbox, collector.endpoint(), options);
}

TEST(HostSafetyTest, SixteenSendersWhileTwoThreadsClose) {
    for (const HostCase &hostCase : kHosts) {
        if (!runnable(hostCase)) {
            continue;
        }
        SCOPED_TRACE(hostCase.name);
        Sandbox sandbox;
        Collector collector;
        auto host = startHost(sandbox, collector, hostCase.program);
        // Every round's start succeeds: each close leaves no client behind.
        EXPECT_EQ(host->command({"stress", "100", "16", kMeasurement, "id", kGuid}), "stress 0");
        EXPECT_EQ(host->finish(), 0);
    }
}

// The host unloads the library while its worker runs, once idle and once in the middle of a
// post that the collector holds. The host then lives on: a worker left running in unmapped
// code would crash it.
TEST(HostSafetyTest, UnloadWithoutCloseLeavesNothingRunningInUnmappedCode) {
    for (const HostCase &hostCase : kHosts) {
        if (!runnable(hostCase)) {
            continue;
        }
        for (auto answer : {Collector::Answer::NoContent, Collector::Answer::Stall}) {
            SCOPED_TRACE(std::string(hostCase.name) +
                         (answer == Collector::Answer::Stall ? ", stalled post" : ", idle"));
            Sandbox sandbox;
            Collector collector(answer);
            auto host = startHost(sandbox, collector, hostCase.program);
            ASSERT_EQ(host->command({"init", kMeasurement, "id", kGuid}), "init 0");
            host->command({"coreex", "c", "before_unload", "", "0"});
            ASSERT_GE(collector.waitFor(1), 1u);
            host->command({"burst", "100", "queued"});
            EXPECT_EQ(host->command({"unload"}), "unloaded 0");
            // Longer than the worker's gap between batches, so it would have run on.
            EXPECT_EQ(host->command({"sleep", "1500"}), "ok");
            collector.releaseStalls();
            EXPECT_EQ(host->finish(), 0);
        }
    }
}

}  // namespace
}  // namespace tally_test
