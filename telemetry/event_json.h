#pragma once
// The JSON of the Measurement Protocol: the per-product template, event objects and the
// request body of a batch, written as Json::FastWriter writes them.

#include <cstdint>
#include <string>

#include <json/value.h>

namespace tally {

// The event template: {"params": {"app_arch", "app_id", "app_name", "app_version"}}.
Json::Value makeAppInfo(const char *name, const char *id, const char *version);

struct EventFields {
    const char *category;  // not null
    const char *action;    // not null
    const char *label;     // null or empty: left out
    int value;             // 0: left out
    const char **params;   // key, value, ...; pairs with a null member are skipped
    int paramCount;
};

// One event object from the template; "session_id" is written last so that no pair of
// `params` can replace it.
Json::Value makeEvent(const Json::Value &appInfo, const EventFields &fields, int64_t sessionId);

// {"client_id", "events", "user_id" when not empty} as one compact line ending in "\n".
std::string writeBatch(const std::string &clientId, const std::string &userId, Json::Value events);

}  // namespace tally
