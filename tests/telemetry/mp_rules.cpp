/*
 * Checks a request body against the Measurement Protocol's limits and returns one text for each
 * violation found. The body is parsed as JSON, then each event's name and parameters go through
 * the smaller checks, which append to a shared list and do not stop at the first fault. Only a
 * body whose outer structure is unusable ends the check early. Event names can also be checked
 * alone, without a body. The functions keep no state, so calls are independent of each other.
 */
#include "tests/telemetry/mp_rules.h"

#include <json/reader.h>
#include <json/value.h>
#include <cctype>
#include <set>
#include <sstream>

namespace tally_test {

namespace {

constexpr size_t kMaxEvents = 25;
constexpr size_t kMaxParams = 25;
constexpr size_t kMaxNameLength = 40;
constexpr size_t kMaxValueLength = 100;
// 133120 bytes. The check uses >=, so the largest accepted body has 133119.
constexpr size_t kMaxBodyBytes = 130 * 1024;

// Matched as whole names and with their case: "click" is reserved, but "click_buy" is not.
const std::set<std::string> kReservedEventNames = {"ad_activeview",
                                                   "ad_click",
                                                   "ad_exposure",
                                                   "ad_impression",
                                                   "ad_query",
                                                   "ad_reward",
                                                   "adunit_exposure",
                                                   "app_background",
                                                   "app_clear_data",
                                                   "app_exception",
                                                   "app_remove",
                                                   "app_store_refund",
                                                   "app_store_subscription_cancel",
                                                   "app_store_subscription_convert",
                                                   "app_store_subscription_renew",
                                                   "app_update",
                                                   "app_upgrade",
                                                   "click",
                                                   "dynamic_link_app_open",
                                                   "dynamic_link_app_update",
                                                   "dynamic_link_first_open",
                                                   "error",
                                                   "first_open",
                                                   "first_visit",
                                                   "in_app_purchase",
                                                   "notification_dismiss",
                                                   "notification_foreground",
                                                   "notification_open",
                                                   "notification_receive",
                                                   "os_update",
                                                   "session_start",
                                                   "session_start_with_rollout",
                                                   "user_engagement"};

// These apply to parameter names only. The single "_" covers every name with a leading underscore.
const char *const kReservedParamPrefixes[] = {"_", "firebase_", "ga_", "google_", "gtag."};

// Letters, digits and underscores, starting with a letter, at most 40 characters.
std::string nameRuleBroken(const std::string &name) {
    // The cast matters: bytes of a UTF-8 character can be negative as plain char, and passing
    // those to isalpha is undefined. The size test comes first because an empty name has no first
    // letter.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) {
        // The results are sentence endings; the callers put "event NAME" or "parameter NAME" in
        // front. Only the first broken rule is told, and an empty text means that none is.
        return "does not start with a letter";
    }
    if (name.size() > kMaxNameLength) {
        return "is longer than 40 characters";
    }
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '_') {
            return "holds a character other than letters, digits and '_'";
        }
    }
    return "";
}

// The endpoint counts characters, not bytes: every byte but a UTF-8 continuation byte.
size_t characterCount(const std::string &text) {
    size_t count = 0;
    for (unsigned char c : text) {
        // Continuation bytes have the form 10xxxxxx. For C3 A9 the masked values are C0 and 80, so
        // the first byte adds one and the second nothing.
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

void checkParams(const Json::Value &params, const std::string &where,
                 std::vector<std::string> &out) {
    // A missing params member arrives here as a JSON null and is reported too. The return is
    // needed because the member names of a non-object can't be listed.
    if (!params.isObject()) {
        out.push_back(where + ": params is not an object");
        return;
    }
    if (params.size() > kMaxParams) {
        out.push_back(where + ": more than 25 parameters");
    }
    for (const auto &key : params.getMemberNames()) {
        for (const char *prefix : kReservedParamPrefixes) {
            // rfind with position 0 can match only at the start, so "ga_thing" is caught and
            // "mega_thing" is not.
            if (key.rfind(prefix, 0) == 0) {
                out.push_back(where + ": parameter " + key + " has a reserved prefix");
            }
        }
        // A leading underscore has already been reported as a reserved prefix; without the second
        // condition "_private" would be listed twice.
        if (std::string broken = nameRuleBroken(key); !broken.empty() && key[0] != '_') {
            out.push_back(where + ": parameter " + key + " " + broken);
        }
        const Json::Value &value = params[key];
        // The length rule concerns texts only, so a number such as 3 passes whatever its size.
        if (value.isString() && characterCount(value.asString()) > kMaxValueLength) {
            out.push_back(where + ": parameter " + key + " is longer than 100 characters");
        }
    }
}

}  // namespace

std::vector<std::string> eventNameViolations(const std::string &name) {
    std::vector<std::string> out;
    if (std::string broken = nameRuleBroken(name); !broken.empty()) {
        out.push_back("event " + name + " " + broken);
    }
    // Tested separately, since reserved names such as "session_start" are well formed and pass the
    // naming rule.
    if (kReservedEventNames.count(name) != 0) {
        out.push_back("event " + name + " is reserved");
    }
    return out;
}

std::vector<std::string> measurementProtocolViolations(const std::string &body) {
    std::vector<std::string> out;
    // An oversized body is noted but still parsed, so its other faults show in the same result.
    if (body.size() >= kMaxBodyBytes) {
        out.push_back("body is not under 130 kB");
    }
    Json::Value root;
    std::istringstream in(body);
    std::string errors;
    // The object test runs only after a successful parse. Returning here matters, as looking up a
    // member by name in an array or a number would raise an error in the JSON library.
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors) || !root.isObject()) {
        out.push_back("body is not a JSON object: " + errors);
        return out;
    }
    // A missing member reads as null, which is not a string, so absent, wrongly typed and empty
    // ids all end in the same message.
    if (!root["client_id"].isString() || root["client_id"].asString().empty()) {
        out.push_back("client_id missing");
    }
    const Json::Value &events = root["events"];
    // A wrong count ends the check, so with 26 events none of them is examined one by one.
    if (!events.isArray() || events.empty() || events.size() > kMaxEvents) {
        out.push_back("events must be an array of 1 to 25 events");
        return out;
    }
    for (Json::ArrayIndex i = 0; i < events.size(); ++i) {
        // A missing name converts to an empty string, which then fails the rule about the first
        // letter.
        std::string name = events[i]["name"].asString();
        for (auto &v : eventNameViolations(name)) {
            out.push_back(v);
        }
        checkParams(events[i]["params"], "event " + name, out);
    }
    return out;
}

}  // namespace tally_test
