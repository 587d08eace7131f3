#pragma once
// The outside end of libhoist-driver.so: reads the state of hoist's windows and appends
// commands (click, press, close, screenshot). See tools/hoist-driver/hoist_driver.cpp.

#include <json/json.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hoist::e2e {

class DriverClient {
  public:
    explicit DriverClient(std::string folder) : folder_(std::move(folder)) {}
    const std::string &folder() const { return folder_; }

    std::optional<Json::Value> state() const;
    // Every distinct state so far, oldest first.
    std::vector<Json::Value> history() const;
    // Waits until `holds` is true for the current state; the last state read goes to *last.
    bool waitFor(const std::function<bool(const Json::Value &)> &holds,
                 std::chrono::milliseconds timeout, Json::Value *last = nullptr) const;
    bool command(const std::string &line) const;

    // Helpers on a state.
    static Json::Value outlet(const Json::Value &state, const char *name);
    static bool outletVisible(const Json::Value &state, const char *name);
    static bool hasAlertContaining(const Json::Value &state, const std::string &text);
    static bool hasDialog(const Json::Value &state);

  private:
    std::string folder_;
};

}  // namespace hoist::e2e
