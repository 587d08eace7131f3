#pragma once
// tally-collector as a child process: the telemetry endpoint of one sandbox.

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/support/child_process.h"
#include "tools/tally-collector/recorded_events.h"

namespace hoist::e2e {

class CollectorProcess {
  public:
    explicit CollectorProcess(std::string folder) : folder_(std::move(folder)) {}
    ~CollectorProcess() { stop(); }

    bool start(std::string *error, int status = 204);
    void stop();
    // The whole endpoint URL for TALLY_ENDPOINT.
    std::string endpoint() const;
    std::string recordPath() const { return folder_ + "/requests.jsonl"; }
    std::vector<tools::RecordedEvent> events() const;

  private:
    std::string folder_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace hoist::e2e
