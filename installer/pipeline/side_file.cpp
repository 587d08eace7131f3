#include "installer/pipeline/side_file.h"

#include <algorithm>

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

size_t digitRunEnd(std::string_view text, size_t at) {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    return at;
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
    // The leftmost match of (\d+\.\d+\.\d+). A digit run can only be followed by the dot
    // when taken whole, so each group is the full run; a match needs three runs and two dots.
    for (size_t start = 0; start < text.size(); ++start) {
        size_t at = start;
        int groups = 0;
        while (groups < 3) {
            size_t digits = digitRunEnd(text, at);
            if (digits == at || (groups < 2 && (digits >= text.size() || text[digits] != '.'))) {
                break;
            }
            ++groups;
            at = groups < 3 ? digits + 1 : digits;
        }
        if (groups == 3) {
            return std::string(text.substr(start, at - start));
        }
    }
    return std::nullopt;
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
