/*
 * Turns a file of JSON lines back into a flat list of events. Each line is parsed once as a
 * request record, then the text in its body member is parsed again to reach the events. Whatever
 * fails a type check is skipped, so only a file that cannot be opened gives no result.
 */
#include "tools/tally-collector/recorded_events.h"

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace hoist::tools {

std::optional<Json::Value> parseJson(const std::string &text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return std::nullopt;
    return value;
}

namespace {

std::string textMember(const Json::Value &object, const char *name) {
    if (!object.isObject())
        return {};
    // The const reference matters: const lookup yields a null value for an absent member instead
    // of inserting one.
    const Json::Value &member = object[name];
    return member.isString() ? member.asString() : std::string();
}

void appendEvents(const Json::Value &record, int request, std::vector<RecordedEvent> &events) {
    auto body = parseJson(textMember(record, "body"));
    // The object check must precede the lookup, since jsoncpp rejects indexing a string or number
    // by name.
    if (!body || !body->isObject() || !(*body)["events"].isArray())
        return;
    const std::string clientId = textMember(*body, "client_id");
    for (const Json::Value &event : (*body)["events"]) {
        RecordedEvent recorded;
        recorded.name = textMember(event, "name");
        recorded.label = textMember(event["params"], "evt_label");
        recorded.category = textMember(event["params"], "evt_category");
        recorded.clientId = clientId;
        recorded.time = record["time"].isNumeric() ? record["time"].asDouble() : 0;
        recorded.request = request;
        events.push_back(std::move(recorded));
    }
}

}  // namespace

std::optional<std::vector<RecordedEvent>> readRecordedEvents(const std::string &path,
                                                             std::string *error) {
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<RecordedEvent> events;
    std::string line;
    int request = 0;
    while (std::getline(in, line)) {
        auto record = parseJson(line);
        if (!record || !record->isObject())
            continue;
        // The index advances even when the body yields no events, but not for skipped lines:
        // record, garbage, record gives 0 and 1.
        appendEvents(*record, request++, events);
    }
    return events;
}

int countRecordedRequests(const std::string &path) {
    std::ifstream in(path);
    int count = 0;
    std::string line;
    // Counts non-empty lines without parsing them.
    while (std::getline(in, line))
        if (!line.empty())
            ++count;
    return count;
}

}  // namespace hoist::tools
