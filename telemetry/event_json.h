#pragma once
// The JSON of the Measurement Protocol: the per-product template, event objects and the
// request body of a batch, written as Json::FastWriter writes them, within the limits of
// telemetry/mp_limits.h.

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace tally {

// Whether `action` (not null) may name an event; the first refusal of the process is logged.
bool acceptableEventName(const char *action);

// The event template: {"params": {"app_arch", "app_id", "app_name", "app_version"}}, each
// value cut to 100 characters.
Json::Value makeAppInfo(const char *name, const char *id, const char *version);

struct EventFields {
    const char *category;  // not null
    const char *action;    // not null, an acceptable event name
    const char *label;     // null or empty: left out
    int value;             // 0: left out
    const char **params;   // key, value, ...; pairs with a null member are skipped
    int paramCount;
};

// One event object from the template; "session_id" is written last so that no pair of
// `params` can replace it. Texts are cut to 100 characters; pairs with an invalid name, and
// pairs past the 25 parameters of an event, are left out.
// The template is taken by value: a caller that has its own copy moves it in.
Json::Value makeEvent(Json::Value appInfo, const EventFields &fields, int64_t sessionId);

// The bytes the template's texts add to each event, for the queue's byte bound.
size_t appInfoTextBytes(const Json::Value &appInfo);

// One event object as it stands in a body.
std::string writeEvent(const Json::Value &event);

// {"client_id", "events", "user_id" when not empty} as one compact line ending in "\n", from
// events written by writeEvent: the same bytes as writing the whole document at once.
std::string writeBatch(const std::string &clientId, const std::string &userId,
                       const std::vector<std::string> &events);
std::string writeBatch(const std::string &clientId, const std::string &userId, Json::Value events);

// The bytes of a body beyond its events and the commas between them.
size_t batchOverhead(const std::string &clientId, const std::string &userId);

}  // namespace tally
