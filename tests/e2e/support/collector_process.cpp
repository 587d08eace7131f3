/*
 * Runs the collector as a child and learns its port from a file the child writes, so start must
 * succeed before endpoint gives a usable address. Events are read back from the record file, not
 * from the process, so they can still be read after stop.
 */
#include "tests/e2e/support/collector_process.h"

#include <signal.h>

#include <fstream>

#include "tests/e2e/support/e2e_paths.h"

namespace hoist::e2e {

bool CollectorProcess::start(std::string *error, int status) {
    const std::string portFile = folder_ + "/port";
    SpawnOptions spawn;
    spawn.argv = {collectorProgram(), "--out",    recordPath(),          "--port-file",
                  portFile,           "--status", std::to_string(status)};
    spawn.outputPath = folder_ + "/collector.log";
    child_ = ChildProcess::spawn(spawn, error);
    if (!child_)
        return false;
    bool ready = waitUntil(
        [&] {
            std::ifstream in(portFile);
            return (in >> port_) && port_ > 0;
        },
        std::chrono::seconds(10));
    if (!ready)
        *error = "tally-collector wrote no port";
    return ready;
}

void CollectorProcess::stop() {
    if (!child_)
        return;
    // SIGTERM gives the collector five seconds to end by itself; reset then destroys the
    // ChildProcess, which kills one still running.
    child_->sendSignal(SIGTERM);
    child_->waitFor(std::chrono::seconds(5));
    child_.reset();
}

std::string CollectorProcess::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/mp/collect";
}

std::vector<tools::RecordedEvent> CollectorProcess::events() const {
    auto events = tools::readRecordedEvents(recordPath());
    return events ? *events : std::vector<tools::RecordedEvent>{};
}

}  // namespace hoist::e2e
