#include "installer/pipeline/side_file.h"

#include <algorithm>
#include <cstdlib>

#include "platform/core/bundle.h"
#include "platform/core/paths.h"

namespace hoist {

namespace {

constexpr std::string_view kSeparator = " *";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Only A to Z change, whatever the locale, so the bytes of multi-byte characters pass through as
// they are.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// Returns `at` itself when no digit stands there, which is how version_in_text recognises an empty
// group.
size_t digitRunEnd(std::string_view text, size_t at) {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    return at;
}

// Length of the UTF-8 sequence at `at`, or 0 when it is malformed (overlong forms, surrogates
// and code points above U+10FFFF included).
size_t utf8SequenceLength(std::string_view text, size_t at) {
    // Plain char may be signed, and then a byte such as 0xE2 would compare as negative.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation bytes, so
    // none of them may lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a lower second byte would encode something below U+0800; after 0xED a higher
        // one would reach the surrogates at U+D800.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first and keeps byte(at + 1) inside the text when a sequence is cut
    // off at the end.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

bool isUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

}  // namespace

std::optional<std::string> side_file_text(std::string_view bytes) {
    if (bytes.starts_with(kByteOrderMark))
        bytes.remove_prefix(kByteOrderMark.size());
    if (!isUtf8(bytes))
        return std::nullopt;
    return std::string(bytes);
}

std::optional<SideFile> read_side_file(const std::optional<std::string> &body) {
    if (!body) {
        return std::nullopt;
    }
    size_t first = body->find(kSeparator);
    if (first == std::string::npos) {
        return std::nullopt;
    }
    // Searching on from here finds a separator directly after the first: " * *" matches at 0 and
    // again at 2, and is refused.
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
            // For "setup-2.0.1.5.zip" and start 6 the runs end at 7, 9 and 11. The third needs no
            // dot after it, so five characters from 6 give "2.0.1".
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

std::string applications_folder(const std::optional<std::string> &configured) {
    const char *sandbox = std::getenv("HOIST_APPLICATIONS_DIR");
    if (sandbox != nullptr && *sandbox != '\0')
        return sandbox;
    const std::string home = platform::homeDirectory();
    if (configured == kUserApplicationsFolder && !home.empty() && home.front() == '/')
        return home + "/Applications";
    return platform::applicationsDirectory();
}

std::string installed_app_path(const std::string &product) {
    return installed_app_path(platform::applicationsDirectory(), product);
}

std::string installed_app_path(const std::string &applications, const std::string &product) {
    return applications + "/" + product + ".app";
}

InstalledVersion installed_version(const std::string &product) {
    return installed_version(platform::applicationsDirectory(), product);
}

InstalledVersion installed_version(const std::string &applications, const std::string &product) {
    std::optional<platform::Bundle> bundle =
        platform::Bundle::open(installed_app_path(applications, product));
    if (!bundle) {
        return {};
    }
    std::optional<std::string> value = bundle->infoString("ProductVersion");
    if (!value) {
        return {InstalledVersion::State::NoVersion, ""};
    }
    return {InstalledVersion::State::Version, version_in_text(*value).value_or(*value)};
}

// The whole strings must agree, so a stray space in the expected digest is a mismatch.
bool digest_matches(std::string_view expected, std::string_view computed) {
    return lowerAscii(expected) == lowerAscii(computed);
}

}  // namespace hoist
