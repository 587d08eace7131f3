#pragma once
// Reading back what tally-collector recorded: one JSON line per request, whose body is a
// telemetry request body ({"client_id":..., "events":[{"name":..., "params":{...}}]}).

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

namespace hoist::tools {

struct RecordedEvent {
    std::string name;      // the event's "name" (the action, possibly with "_1st")
    std::string label;     // params.evt_label, empty when absent
    std::string category;  // params.evt_category
    std::string clientId;  // the request's client_id
    double time = 0;       // arrival of the request, seconds since 1970
    int request = 0;       // index of the request that carried the event, from 0
};

// One JSON text (a line of a JSON-lines file); none when it does not parse.
std::optional<Json::Value> parseJson(const std::string &text);

// Every event of every request in the file, in arrival order. A line that is not a request
// record, or a body that is not a telemetry body, is skipped. None when the file cannot be
// read, with the reason in *error.
std::optional<std::vector<RecordedEvent>> readRecordedEvents(const std::string &path,
                                                             std::string *error = nullptr);

// The number of request records in the file (0 when it cannot be read).
int countRecordedRequests(const std::string &path);

}  // namespace hoist::tools
