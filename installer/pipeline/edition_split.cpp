/*
 * Reads the remote share of the release edition and draws against it. read_install_ratio turns a
 * number or a text into a 32-bit integer without judging its range; draw_edition then turns away
 * what lies outside 1 to 100 and takes one random value for the rest. The value comes through
 * RandomSource, so the same draw runs on system bytes or on a repeatable sequence.
 */
#include "installer/pipeline/edition_split.h"

#include <sys/random.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include <json/json.h>

namespace hoist {

namespace {

constexpr uint32_t kDrawValues = 101;  // 0...100 inclusive

uint32_t randomWord() {
    uint32_t word = 0;
    for (;;) {
        ssize_t n = ::getrandom(&word, sizeof word, 0);
        if (n == static_cast<ssize_t>(sizeof word)) {
            return word;
        }
        // An interrupted call or a short read goes round again, so getrandom's word is returned
        // only when all its bytes were filled.
        if (n < 0 && errno != EINTR) {
            // No kernel entropy interface: fall back to the library's device.
            return std::random_device{}();
        }
    }
}

int32_t saturate(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The bounds are tested before the cast, because converting a double outside the int32_t range
    // is undefined.
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);  // truncates toward zero
}

// The leading integer of a text after white space and an optional sign; 0 without digits.
int32_t leadingInteger(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        ++i;
    }
    double value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // The cap keeps a long row of digits finite yet above the 32-bit range: 99999999999999
        // stops at 1e12 and saturate makes it 2147483647.
        value = std::min(value * 10 + (text[i] - '0'), 1e12);
    }
    return saturate(negative ? -value : value);
}

}  // namespace

uint32_t SystemRandom::uniform(uint32_t upperBound) {
    if (upperBound < 2) {
        return 0;
    }
    // Reject the low values that would make some results more likely than others.
    uint32_t floor = static_cast<uint32_t>(-upperBound) % upperBound;
    // For 101 the floor is 2^32 mod 101 = 68: words 0 to 67 are drawn again, and the other
    // 4294967228 give each result 42524428 times.
    for (;;) {
        uint32_t word = randomWord();
        if (word >= floor) {
            return word % upperBound;
        }
    }
}

uint32_t SeededRandom::uniform(uint32_t upperBound) {
    if (upperBound < 2) {
        return 0;
    }
    // The distribution includes both ends, hence the minus one.
    return std::uniform_int_distribution<uint32_t>(0, upperBound - 1)(engine_);
}

RemoteRatio read_install_ratio(std::string_view body) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Strict mode refuses a repeated key; this setting lets such a document through.
    builder.settings_["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string error;
    try {
        if (!reader->parse(body.data(), body.data() + body.size(), &root, &error)) {
            return {RemoteRatio::Status::ParseError, 0, error};
        }
    } catch (const Json::Exception &failure) {
        // Nesting deeper than the reader's stack limit is thrown, not returned.
        return {RemoteRatio::Status::ParseError, 0, failure.what()};
    }
    // The root is tested first, since looking up a key in a value such as an array throws.
    if (!root.isObject() || !root["installConfig"].isObject()) {
        return {};
    }
    const Json::Value &ratio = root["installConfig"]["install_B_ratio"];
    if (ratio.isString()) {
        return {RemoteRatio::Status::Found, leadingInteger(ratio.asString()), ""};
    }
    if (ratio.isNumeric() && !ratio.isBool()) {
        return {RemoteRatio::Status::Found, saturate(ratio.asDouble()), ""};
    }
    return {};
}

EditionDraw draw_edition(int32_t ratio, RandomSource &random) {
    if (ratio < 1 || ratio > 100) {
        return {};
    }
    uint32_t draw = random.uniform(kDrawValues);
    // With a ratio of 30 the draws 0 to 30 choose release; with 100 every draw does.
    return {true, draw, draw <= static_cast<uint32_t>(ratio)};
}

}  // namespace hoist
