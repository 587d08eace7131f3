#include "telemetry/mp_limits.h"

#include <algorithm>
#include <array>

namespace tally::mp {

namespace {

// Names the service keeps for its own events, in byte order.
constexpr std::array<std::string_view, 33> kReservedEventNames = {"ad_activeview",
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

constexpr std::array<std::string_view, 5> kReservedPrefixes = {"_", "firebase_", "ga_", "google_",
                                                               "gtag."};

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

const char *commonNameProblem(std::string_view name) {
    for (std::string_view prefix : kReservedPrefixes) {
        if (name.substr(0, prefix.size()) == prefix) {
            return "has a reserved prefix";
        }
    }
    if (name.empty() || !isLetter(name[0])) {
        return "does not start with a letter";
    }
    if (name.size() > kMaxNameLength) {
        return "is longer than 40 characters";
    }
    for (char c : name) {
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '_') {
            return "holds a character other than letters, digits and '_'";
        }
    }
    return nullptr;
}

}  // namespace

const char *eventNameProblem(std::string_view name) {
    if (const char *problem = commonNameProblem(name)) {
        return problem;
    }
    if (std::binary_search(kReservedEventNames.begin(), kReservedEventNames.end(), name)) {
        return "is reserved";
    }
    return nullptr;
}

const char *paramNameProblem(std::string_view name) {
    return commonNameProblem(name);
}

size_t characterCount(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return !isContinuationByte(static_cast<unsigned char>(c));
    }));
}

std::string cutToCharacters(std::string_view text, size_t limit) {
    size_t characters = 0;
    size_t continuation = 0;  // continuation bytes since the last character began
    for (size_t i = 0; i < text.size(); ++i) {
        const bool begins =
            !isContinuationByte(static_cast<unsigned char>(text[i])) || i == 0 || continuation == 3;
        continuation = begins ? 0 : continuation + 1;
        if (begins && ++characters > limit) {
            return std::string(text.substr(0, i));  // before the character past the limit
        }
    }
    return std::string(text);
}

}  // namespace tally::mp
