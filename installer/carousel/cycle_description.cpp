/*
 * Turns the loosely typed dictionary of a carousel description into page counts and CyclePage
 * values. cyclePageCount gives the range of indexes, and cyclePage collects the numbered keys of
 * one page through textValue, lenientInteger and fourNumbers. Missing or malformed values become
 * defaults instead of errors, so callers have no failure to handle.
 */
#include "installer/carousel/cycle_description.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "installer/shell/installer_config.h"

namespace hoist {

namespace {

// The cast matters: std::isspace is undefined for negative char values, which UTF-8 bytes can be.
std::string_view skipSpace(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    return text;
}

long long leadingInteger(std::string_view text) {
    text = skipSpace(text);
    // std::from_chars accepts a minus sign but no plus, so the plus is dropped first: " +12pt"
    // gives 12.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // A number too large for long long is an error as well and reads as 0.
    return error == std::errc() ? value : 0;
}

std::string lastPathComponent(const std::string &path) {
    std::string trimmed = path;
    // Trailing slashes are dropped so that "images/a.png/" yields "a.png"; one character is kept,
    // so "/" does not become empty inside the loop.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // "." and ".." name no file of the package.
    return name == "." || name == ".." || name == "/" ? std::string() : name;
}

}  // namespace

long long lenientInteger(const platform::PlistDictionary &dictionary, const std::string &key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end())
        return 0;
    if (auto integer = it->second.asInteger())
        return *integer;
    if (const std::string *text = it->second.asString())
        return leadingInteger(*text);
    return 0;
}

std::string textValue(const platform::PlistDictionary &dictionary, const std::string &key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end())
        return {};
    const std::string *text = it->second.asString();
    return text != nullptr ? *text : std::string();
}

std::array<double, 4> fourNumbers(std::string_view text, std::array<double, 4> defaults) {
    std::array<double, 4> parts = defaults;
    size_t index = 0;
    while (index < parts.size()) {
        size_t comma = text.find(',');
        // "10,20" replaces two parts and keeps the last two defaults. A trailing comma still opens
        // a part: in "1,2,3," the fourth is read from empty text, not taken from the defaults.
        parts[index++] = leadingNumber(text.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return parts;
}

int cyclePageCount(const platform::PlistDictionary &description) {
    long long count = lenientInteger(description, "CycleNum");
    // Clamping before the cast keeps a huge count from being cut to an arbitrary int: 5000000000
    // becomes 64.
    return static_cast<int>(std::clamp<long long>(count, 0, kMaxCyclePages));
}

CyclePage cyclePage(const platform::PlistDictionary &description, int index) {
    std::string d = std::to_string(index + 1);
    CyclePage page;
    page.imageName = lastPathComponent(textValue(description, "CycleImg" + d));
    page.text = textValue(description, "CycleText" + d);
    page.fontSize = static_cast<double>(lenientInteger(description, "CycleFontSize" + d));
    page.rect = fourNumbers(textValue(description, "CycleRect" + d));
    auto color = fourNumbers(textValue(description, "CycleColor" + d), {0, 0, 0, 255});
    // 255 maps to 1.0 and 51 to 0.2. Values outside 0-255 are not limited here; makeCaption clamps
    // them.
    for (size_t i = 0; i < color.size(); ++i)
        page.color[i] = color[i] / 255.0;
    return page;
}

}  // namespace hoist
