/*
 * Turns a request body into a list of the rules it breaks, so a test can compare that list with an
 * empty one and print what differs. The body is measured, parsed with JsonCpp and walked event by
 * event, and the name and parameter checks add to the same list. Names and limits are judged by
 * the library's own telemetry/mp_limits.h, so a limit changed there changes this check too.
 */
#include "tests/telemetry/mp_rules.h"

#include "telemetry/mp_limits.h"

#include <json/reader.h>
#include <json/value.h>
#include <sstream>

namespace tally_test {

namespace {

using namespace tally::mp;

// The library's rules, read as the service states them: one text per broken rule.
std::string nameRuleBroken(const std::string &name) {
    const char *problem = paramNameProblem(name);
    return problem ? problem : "";
}

void checkParams(const Json::Value &params, const std::string &where,
                 std::vector<std::string> &out) {
    if (!params.isObject()) {
        out.push_back(where + ": params is not an object");
        return;
    }
    if (params.size() > kMaxParamsPerEvent) {
        out.push_back(where + ": more than 25 parameters");
    }
    for (const auto &key : params.getMemberNames()) {
        if (std::string broken = nameRuleBroken(key); !broken.empty()) {
            out.push_back(where + ": parameter " + key + " " + broken);
        }
        const Json::Value &value = params[key];
        // Only strings are measured, and in characters: a value of 100 three-byte characters takes
        // 300 bytes and still passes.
        if (value.isString() && characterCount(value.asString()) > kMaxValueLength) {
            out.push_back(where + ": parameter " + key + " is longer than 100 characters");
        }
    }
}

}  // namespace

std::vector<std::string> eventNameViolations(const std::string &name) {
    std::vector<std::string> out;
    if (const char *broken = eventNameProblem(name)) {
        out.push_back("event " + name + " " + broken);
    }
    return out;
}

std::vector<std::string> measurementProtocolViolations(const std::string &body) {
    std::vector<std::string> out;
    if (body.size() > kMaxBodyBytes) {
        out.push_back("body is over 130,000 bytes");
    }
    Json::Value root;
    std::istringstream in(body);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors) || !root.isObject()) {
        out.push_back("body is not a JSON object: " + errors);
        return out;
    }
    // The type is tested first because asString throws on an array or an object.
    if (!root["client_id"].isString() || root["client_id"].asString().empty()) {
        out.push_back("client_id missing");
    }
    const Json::Value &events = root["events"];
    if (!events.isArray() || events.empty() || events.size() > kMaxEventsPerBody) {
        out.push_back("events must be an array of 1 to 25 events");
        return out;
    }
    for (Json::ArrayIndex i = 0; i < events.size(); ++i) {
        std::string name = events[i]["name"].asString();
        for (auto &v : eventNameViolations(name)) {
            out.push_back(v);
        }
        checkParams(events[i]["params"], "event " + name, out);
    }
    return out;
}

}  // namespace tally_test
