#include "telemetry/event_json.h"

#include <json/writer.h>

#include <atomic>
#include <cstring>

#include "telemetry/log_sink.h"
#include "telemetry/mp_limits.h"

namespace tally {

namespace {

// "app_arch" keeps its macOS meaning for the analytics reports: "mac64" unless the process
// runs translated, which never happens on Linux.
const char kAppArch[] = "mac64";

// Each kind of refusal or cut is logged the first time it happens in the process, with the
// text that caused it; later ones are silent, so a host repeating a fault cannot fill its log.
enum class Note { RefusedName, RefusedPair, TooManyPairs, ValueCut, Count };
std::atomic<bool> noted[static_cast<int>(Note::Count)];

void noteOnce(Note note, const char *format, const char *what) {
    if (!noted[static_cast<int>(note)].exchange(true)) {
        logLine(format, what);
    }
}

// A text value within the service's length; a byte count within the limit needs no look.
Json::Value limitedText(const char *text, const char *key) {
    if (std::strlen(text) <= mp::kMaxValueLength) {
        return Json::Value(text);
    }
    noteOnce(Note::ValueCut, "tally cut the value of %s to 100 characters", key);
    return Json::Value(mp::cutToCharacters(text, mp::kMaxValueLength));
}

// The caller's pairs, within the service's rules. One member is kept free for "session_id".
void addPairs(Json::Value &params, const EventFields &fields) {
    for (int i = 0; fields.params != nullptr && i < fields.paramCount; ++i) {
        const char *key = fields.params[2 * i];
        const char *value = fields.params[2 * i + 1];
        if (key == nullptr || value == nullptr) {
            continue;
        }
        if (mp::paramNameProblem(key) != nullptr) {
            noteOnce(Note::RefusedPair, "tally left out the parameter %s: not a valid name", key);
            continue;
        }
        if (!params.isMember(key) && params.size() + 1 >= mp::kMaxParamsPerEvent) {
            noteOnce(Note::TooManyPairs, "tally left out parameters past 25 from %s",
                     fields.action);
            continue;
        }
        params[key] = limitedText(value, key);
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The exact bytes of Json::FastWriter at its defaults, which jsoncpp marks deprecated in
// favour of a writer with other spacing; without its closing line feed.
std::string writeCompact(const Json::Value &value) {
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    return writer.write(value);
}
#pragma GCC diagnostic pop

}  // namespace

bool acceptableEventName(const char *action) {
    if (const char *problem = mp::eventNameProblem(action)) {
        if (!noted[static_cast<int>(Note::RefusedName)].exchange(true)) {
            logLine("tally refused the event %s: its name %s",
                    mp::cutToCharacters(action, mp::kMaxValueLength).c_str(), problem);
        }
        return false;
    }
    return true;
}

Json::Value makeAppInfo(const char *name, const char *id, const char *version) {
    Json::Value appInfo(Json::objectValue);
    Json::Value &params = appInfo["params"] = Json::Value(Json::objectValue);
    params["app_name"] = limitedText(name ? name : "", "app_name");
    params["app_id"] = limitedText(id ? id : "", "app_id");
    params["app_version"] = limitedText(version ? version : "", "app_version");
    params["app_arch"] = kAppArch;
    return appInfo;
}

size_t appInfoTextBytes(const Json::Value &appInfo) {
    size_t bytes = 0;
    for (const char *member : {"app_name", "app_id", "app_version"}) {
        const Json::Value &text = appInfo["params"][member];
        const char *begin = nullptr;
        const char *end = nullptr;
        if (text.isString() && text.getString(&begin, &end)) {
            bytes += static_cast<size_t>(end - begin);
        }
    }
    return bytes;
}

Json::Value makeEvent(Json::Value appInfo, const EventFields &fields, int64_t sessionId) {
    Json::Value ev = std::move(appInfo);
    ev["name"] = fields.action;
    Json::Value &params = ev["params"];
    params["evt_category"] = limitedText(fields.category, "evt_category");
    if (fields.label != nullptr && fields.label[0] != '\0') {
        params["evt_label"] = limitedText(fields.label, "evt_label");
    }
    if (fields.value != 0) {
        params["value"] = fields.value;
    }
    addPairs(params, fields);
    params["session_id"] = std::to_string(sessionId);
    return ev;
}

std::string writeEvent(const Json::Value &event) {
    return writeCompact(event);
}

std::string writeBatch(const std::string &clientId, const std::string &userId,
                       const std::vector<std::string> &events) {
    std::string body = "{\"client_id\":" + writeCompact(Json::Value(clientId)) + ",\"events\":[";
    for (size_t i = 0; i < events.size(); ++i) {
        if (i != 0) {
            body += ',';
        }
        body += events[i];
    }
    body += ']';
    if (!userId.empty()) {
        body += ",\"user_id\":" + writeCompact(Json::Value(userId));
    }
    body += "}\n";
    return body;
}

size_t batchOverhead(const std::string &clientId, const std::string &userId) {
    return writeBatch(clientId, userId, std::vector<std::string>{}).size();
}

std::string writeBatch(const std::string &clientId, const std::string &userId, Json::Value events) {
    std::vector<std::string> written;
    for (const Json::Value &event : events) {
        written.push_back(writeEvent(event));
    }
    return writeBatch(clientId, userId, written);
}

}  // namespace tally
