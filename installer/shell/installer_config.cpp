/*
 * Reads the installer's settings from a property list in the bundle and turns single entries into
 * values: texts, flags, a colour, a part count and key names. Loading reports no failure to its
 * caller: without a bundle, resource or dictionary the configuration is empty, and lookups then
 * give none, false or a default. Localized texts take a separate path, from the bundle's string
 * table to a fallback text to the key itself. Nothing here changes shared state, so the functions
 * can be called in any order.
 */
#include "installer/shell/installer_config.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "platform/core/log.h"

namespace hoist {

InstallerConfig::InstallerConfig(platform::PlistDictionary dictionary)
    : dictionary_(std::move(dictionary)) {}

// The three failures are told apart only in the log; the caller gets the same empty object for
// each.
InstallerConfig InstallerConfig::load(const platform::Bundle *bundle) {
    if (!bundle) {
        platform::logLine("init.txt not loaded: the installer is not inside a bundle");
        return {};
    }
    auto path = bundle->pathForResource("init", "txt");
    if (!path) {
        platform::logLine("init.txt not loaded: no such resource in " + bundle->resourcesPath());
        return {};
    }
    std::string error;
    auto dict = platform::readPlistDictionary(*path, &error);
    if (!dict) {
        platform::logLine("init.txt not loaded: " + error);
        return {};
    }
    return InstallerConfig(std::move(*dict));
}

std::optional<std::string> InstallerConfig::text(const std::string &key) const {
    auto it = dictionary_.find(key);
    // asString() is null for a value of another type, so a number is not converted to text. An
    // empty text still counts as found, and callers that need content must test for it as
    // tallyMeasurement does.
    if (it == dictionary_.end() || !it->second.asString()) {
        return std::nullopt;
    }
    return *it->second.asString();
}

bool InstallerConfig::boolean(const std::string &key) const {
    auto it = dictionary_.find(key);
    return it != dictionary_.end() && it->second.truthValue();
}

std::optional<std::string> builtInDefault(std::string_view key) {
    // The views point at string literals, which last as long as the program, so a text is copied
    // only when it is returned. The %@ and %d placeholders are returned unfilled.
    static const std::map<std::string_view, std::string_view> defaults = {
        {"INSTALL_INFO",
         R"txt(<span style="font-family:'.AppleSystemUIFont'; color:#666666; font-size:14px;">By clicking "Install",you agree to the <a href="%@">Privacy Policy</a> and <a href="%@">EULA</a>.)txt"},
        {"DOWNLOADING", "Downloading, please wait..."},
        {"INSTALLING", "Installing, please wait..."},
        {"INSTALL_Faild",
         R"txt(<span style="font-family:'.AppleSystemUIFont'; color:#666666; font-size:14px;">Installation failed(%d)! Please try to <a href="%@">install manually.</a></span>)txt"},
        {"Download_FaildAndURL",
         R"txt(<span style="font-family:'.AppleSystemUIFont'; color:#666666; font-size:14px;">Download faild(%d). <a href="%@">Click to visit the browser to download and install.</a></span>)txt"},
        {"EXIT_TITLE", "Installation in progress"},
        {"EXIT_INFO", "Are you sure to exit the installation?"},
        {"ALERT_YES", "Yes"},
        {"ALERT_NO", "No"},
        {"HAD_RUNNING", "The program is being installed. Please do not start it again."},
        {"HAD_RUNNING_INFO", R"txt(Click "OK" to check the progress.)txt"},
        {"ALERT_OK", "OK"},
        {"STARTED_TITLE", "Installation in progress"},
        {"STARTED_INFO", "Please exit the running %@ and click Retry to complete the installation"},
        {"STARTED_RETRY", "Retry"},
        {"REINSTALL_TITLE",
         "You have already installed %@ locally. You can reinstall or start the program."},
        {"REINSTALL_INFO",
         "Please exit %@ first before reinstalling. If the launch fails, please go to the "
         "application and find %@ launcher.."},
        {"CYCLEIMG_PRE", "en"},
        {"WINDOW_TITLE", "%@ Installer"},
        {"PAGE_OF", "Page %d of %d"},
    };
    auto it = defaults.find(key);
    if (it == defaults.end()) {
        return std::nullopt;
    }
    return std::string(it->second);
}

std::string localizedText(const platform::Bundle *bundle, const std::string &key,
                          const std::optional<std::string> &fallback) {
    // Without a bundle the key stands in for the table's answer, so the comparison below sends
    // this case to the fallback too.
    std::string found = bundle ? bundle->localizedString(key, "") : key;
    if (found != key) {
        return found;
    }
    return fallback.value_or(key);
}

std::string localizedText(const platform::Bundle *bundle, const std::string &key) {
    return localizedText(bundle, key, builtInDefault(key));
}

// Finds the end of the number by hand and only then converts it, so forms that strtod would take
// by itself do not count: "0x10" reads as 0. In " -12.5e3px" the scan passes the space, the sign,
// three mantissa digits and the exponent, and converts "-12.5e3" to -12500.
double leadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    size_t start = i;
    auto digits = [&] {
        size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on one side of the point are enough, so ".5" and "5." are numbers, while "-" and "."
    // read as 0.
    if (mantissa == 0) {
        return 0;
    }
    // An exponent counts only when digits follow it ("1e" reads as 1).
    size_t beforeExponent = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            i = beforeExponent;
        }
    }
    // strtod needs a terminated string, which a view does not promise, hence the copy.
    return std::strtod(std::string(text.substr(start, i - start)).c_str(), nullptr);
}

int32_t downloadParts(const InstallerConfig &config) {
    std::optional<int64_t> value;
    auto it = config.dictionary().find("downloadParts");
    if (it != config.dictionary().end()) {
        value = it->second.asInteger();
        const std::string *text = it->second.asString();
        // At most nine digits cannot overflow, and the digit test leaves no sign or space, so
        // std::stoll has nothing to throw on. "008" reads as 8.
        if (text != nullptr && !text->empty() && text->size() <= 9 &&
            text->find_first_not_of("0123456789") == std::string::npos) {
            value = std::stoll(*text);
        }
    }
    // The range is tested before narrowing, so 4294967300 reads as 1 and is not cut down to 4.
    return value && *value >= 1 && *value <= kDownloadPartsMax ? static_cast<int32_t>(*value) : 1;
}

std::string tallyMeasurement(const InstallerConfig &config, const char *buildDefault) {
    std::optional<std::string> own = config.text(kTallyMeasurementKey);
    if (own && !own->empty())
        return *own;
    return buildDefault != nullptr ? buildDefault : "";
}

Rgba parseColorTriple(std::string_view text) {
    float component[3] = {0, 0, 0};
    size_t start = 0;
    // "255,128" gives 1 and about 0.502, then stops at the missing comma with blue still 0. After
    // a trailing comma `start` equals the size, which substr accepts, and the empty piece reads as
    // 0.
    for (int piece = 0; piece < 3 && start <= text.size(); ++piece) {
        size_t comma = text.find(',', start);
        std::string_view part = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        component[piece] = static_cast<float>(leadingNumber(part)) / 255.0f;
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return {component[0], component[1], component[2], 1.0};
}

// The key includes the version, so each installer version has a first run of its own. Changing the
// format would make markers stored under the old keys look unset.
std::string firstRunKey(const std::string &productId, const std::string &installerVersion) {
    return "PreStarted" + productId + installerVersion;
}

std::string firstTimeEventKey(const std::string &action, const std::string &productId,
                              const std::string &installerVersion) {
    return action + productId + installerVersion;
}

std::vector<std::string> archiveAddressKeys(const std::string &prefix) {
    std::vector<std::string> keys;
    for (const char *suffix : kArchiveAddressSuffixes)
        keys.push_back(prefix + suffix);
    return keys;
}

}  // namespace hoist

namespace hoist {

bool testViewsEnabled(const InstallerConfig &config) {
    const char *env = std::getenv("HOIST_TEST_VIEWS");
    // Either source is enough. The variable must be exactly "1", and getenv's null is ruled out
    // before a view is made from it.
    return config.boolean("TestViews") || (env != nullptr && std::string_view(env) == "1");
}

}  // namespace hoist
