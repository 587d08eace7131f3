#include "installer/pipeline/side_file.h"

#include <algorithm>
#include <regex>

#include "platform/core/bundle.h"
#include "platform/core/paths.h"

namespace hoist {

namespace {

constexpr std::string_view kSeparator = " *";

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

}  // namespace

std::optional<SideFile> read_side_file(const std::optional<std::string> &body) {
    if (!body) {
        return std::nullopt;
    }
    size_t first = body->find(kSeparator);
    if (first == std::string::npos) {
        return std::nullopt;
    }
    size_t rest = first + kSeparator.size();
    if (body->find(kSeparator, rest) != std::string::npos) {
        return std::nullopt;
    }
    return SideFile{body->substr(0, first), body->substr(rest)};
}

std::optional<std::string> version_in_text(std::string_view text) {
    static const std::regex pattern(R"((\d+\.\d+\.\d+))",
                                    std::regex::ECMAScript | std::regex::icase);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(text.begin(), text.end(), match, pattern)) {
        return std::nullopt;
    }
    return match.str(1);
}

std::string installed_app_path(const std::string &product) {
    return platform::applicationsDirectory() + "/" + product + ".app";
}

InstalledVersion installed_version(const std::string &product) {
    std::optional<platform::Bundle> bundle = platform::Bundle::open(installed_app_path(product));
    if (!bundle) {
        return {};
    }
    std::optional<std::string> value = bundle->infoString("ProductVersion");
    if (!value) {
        return {InstalledVersion::State::NoVersion, ""};
    }
    return {InstalledVersion::State::Version, version_in_text(*value).value_or(*value)};
}

bool digest_matches(std::string_view expected, std::string_view computed) {
    return lowerAscii(expected) == lowerAscii(computed);
}

}  // namespace hoist
