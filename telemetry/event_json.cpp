#include "telemetry/event_json.h"

#include <json/writer.h>

namespace tally {

namespace {

// "app_arch" keeps its macOS meaning for the analytics reports: "mac64" unless the process
// runs translated, which never happens on Linux.
const char kAppArch[] = "mac64";

}  // namespace

Json::Value makeAppInfo(const char *name, const char *id, const char *version) {
    Json::Value appInfo(Json::objectValue);
    Json::Value &params = appInfo["params"] = Json::Value(Json::objectValue);
    params["app_name"] = name ? name : "";
    params["app_id"] = id ? id : "";
    params["app_version"] = version ? version : "";
    params["app_arch"] = kAppArch;
    return appInfo;
}

Json::Value makeEvent(const Json::Value &appInfo, const EventFields &fields, int64_t sessionId) {
    Json::Value ev = appInfo;
    ev["name"] = fields.action;
    Json::Value &params = ev["params"];
    params["evt_category"] = fields.category;
    if (fields.label != nullptr && fields.label[0] != '\0') {
        params["evt_label"] = fields.label;
    }
    if (fields.value != 0) {
        params["value"] = fields.value;
    }
    for (int i = 0; fields.params != nullptr && i < fields.paramCount; ++i) {
        const char *key = fields.params[2 * i];
        const char *value = fields.params[2 * i + 1];
        if (key != nullptr && value != nullptr) {
            params[key] = value;
        }
    }
    params["session_id"] = std::to_string(sessionId);
    return ev;
}

std::string writeBatch(const std::string &clientId, const std::string &userId, Json::Value events) {
    Json::Value root(Json::objectValue);
    root["client_id"] = clientId;
    if (!userId.empty()) {
        root["user_id"] = userId;
    }
    root["events"] = std::move(events);
// The request body's exact bytes are those of FastWriter at its defaults, which jsoncpp
// marks deprecated in favour of a writer with other spacing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    return writer.write(root);
#pragma GCC diagnostic pop
}

}  // namespace tally
