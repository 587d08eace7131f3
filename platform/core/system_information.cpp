/*
 * Describes the running Linux machine from uname, the os-release files and the model files of the
 * kernel. The class does the reading, while free functions turn the text into values and touch no
 * files, so they can be used on any text. Missing or unreadable sources give an empty string,
 * 0.0.0 or no value instead of an error.
 */
#include "platform/core/system_information.h"

#include <sys/utsname.h>

#include <cctype>
#include <charconv>

#include "platform/core/files.h"

namespace platform {
namespace {

class LinuxSystemInformation final : public SystemInformation {
  public:
    std::string kernelBuildDescription() const override {
        struct utsname name {};
        if (uname(&name) != 0)
            return {};
        return std::string(name.version) + " " + darwinMachineSuffix(name.machine);
    }

    // The second file is tried when the first is unreadable or has no VERSION_ID. The first
    // identifier found decides, even if it parses to 0.0.0.
    OperatingSystemVersion operatingSystemVersion() const override {
        for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
            if (auto text = readWholeFile(path)) {
                if (auto id = osReleaseVersionId(*text))
                    return parseVersionId(*id);
            }
        }
        return {};
    }

    // An empty file counts as absent, so the next path is tried. The bytes are not trimmed, so a
    // trailing newline or NUL stays in the result.
    std::optional<std::string> machineModel() const override {
        for (const char *path :
             {"/sys/devices/virtual/dmi/id/product_name", "/proc/device-tree/model"}) {
            auto bytes = readWholeFile(path);
            if (bytes && !bytes->empty())
                return bytes;
        }
        return std::nullopt;
    }
};

// Consumes the digits it used. Without a number, or with one too large for int32_t, it returns -1
// and leaves the text alone.
int32_t leadingInteger(std::string_view &text) {
    int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc())
        return -1;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

}  // namespace

SystemInformation &SystemInformation::current() {
    static LinuxSystemInformation information;
    return information;
}

// Parts not reached stay 0: "12-beta" stops at the dash and gives 12.0.0, and "7." finds no digits
// after the dot and gives 7.0.0.
OperatingSystemVersion parseVersionId(std::string_view text) {
    int32_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const int32_t value = leadingInteger(text);
        if (value < 0)
            break;
        parts[i] = value;
        if (text.empty() || text.front() != '.')
            break;
        text.remove_prefix(1);
    }
    return {parts[0], parts[1], parts[2]};
}

// The key must stand at the start of a line, and the first match wins. An empty value yields an
// empty string, not nullopt.
std::optional<std::string> osReleaseVersionId(std::string_view osRelease) {
    constexpr std::string_view kKey = "VERSION_ID=";
    size_t start = 0;
    while (start < osRelease.size()) {
        size_t end = osRelease.find('\n', start);
        if (end == std::string_view::npos)
            end = osRelease.size();
        std::string_view line = osRelease.substr(start, end - start);
        if (line.substr(0, kKey.size()) == kKey) {
            line.remove_prefix(kKey.size());
            // The length check keeps a lone quote from serving as both opening and closing one.
            if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
                line.back() == line.front()) {
                line = line.substr(1, line.size() - 2);
            }
            return std::string(line);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string darwinMachineSuffix(std::string_view machine) {
    // Both names of the 64-bit ARM machine map to one suffix; uppercasing aarch64 would give
    // another.
    if (machine == "aarch64" || machine == "arm64")
        return "RELEASE_ARM64";
    std::string upper = "RELEASE_";
    for (char c : machine)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace platform
