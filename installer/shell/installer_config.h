#pragma once
// The installer configuration: init.txt (held by the controller as dictRead), the localized
// texts with their built-in English defaults, colour triples and the user-defaults keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bundle.h"
#include "platform/core/plist.h"

namespace hoist {

// init.txt: a property-list dictionary of texts (and the boolean isGA). A missing key, or a
// key whose value is not a text, looks up as none.
class InstallerConfig {
  public:
    InstallerConfig() = default;
    explicit InstallerConfig(platform::PlistDictionary dictionary);

    // The resource "init" of type "txt" in `bundle`. A file that is missing, unreadable or not
    // a dictionary property list logs one line and gives an empty configuration.
    static InstallerConfig load(const platform::Bundle *bundle);

    std::optional<std::string> text(const std::string &key) const;
    bool has(const std::string &key) const { return text(key).has_value(); }
    // A property-list boolean or number, or a text that reads as true (YES, 1, true).
    bool boolean(const std::string &key) const;

    const platform::PlistDictionary &dictionary() const { return dictionary_; }

  private:
    platform::PlistDictionary dictionary_;
};

// Whether the N key steps through the views: the init.txt key "TestViews" (a boolean) or
// HOIST_TEST_VIEWS=1 in the environment. Off by default, so a shipped window ignores the key;
// the tests and the demo turn it on.
bool testViewsEnabled(const InstallerConfig &config);

// The English text built into the installer for a localized key; nullopt for keys without
// one (Install, ReInstall, STARTAPP, CLOSE, the two font sizes, and the keys whose fallback is
// a configuration value: PRODUCT_NAME, PRIVACY, EULA).
std::optional<std::string> builtInDefault(std::string_view key);

// The localized text for `key`. The table's answer counts as missing when it equals the key
// itself; then `fallback` is used when given, otherwise the key.
std::string localizedText(const platform::Bundle *bundle, const std::string &key,
                          const std::optional<std::string> &fallback);

// localizedText with the built-in default of the key as fallback.
std::string localizedText(const platform::Bundle *bundle, const std::string &key);

struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Rgba &) const = default;
};

// "r,g,b" with each piece 0-255: split at ",", each of the first three pieces read as its
// longest leading decimal number after white space (none reads 0), divided by 255 in single
// precision; further pieces are ignored, values above 255 are not clamped. A text with fewer
// than three pieces reads its missing pieces as 0, so "255" is pure red.
Rgba parseColorTriple(std::string_view text);

// The longest leading decimal number of `text` after white space, or 0 ("12abc" -> 12).
double leadingNumber(std::string_view text);

// The byte ranges each download attempt fetches in parallel: init.txt's optional
// `downloadParts`, a property-list integer or a text of decimal digits from 1 to 16. Missing,
// anything else or out of range reads as 1, the installer's single range.
constexpr int32_t kDownloadPartsMax = 16;
int32_t downloadParts(const InstallerConfig &config);

// The measurement telemetry goes to: init.txt's `TallyMeasurement` ("<measurement id>##<api
// secret>", written by hoist-publish for a product team's own account) when it is a text that
// is not empty, otherwise `buildDefault`, the one compiled into this build. Never logged.
inline constexpr const char *kTallyMeasurementKey = "TallyMeasurement";
std::string tallyMeasurement(const InstallerConfig &config, const char *buildDefault);

// The download attempts of a run, one a line, in order: each reads the archive address under
// the address prefix (m_Platform) followed by its suffix. The first is the CDN address, the
// one the result view links to.
inline constexpr const char *kArchiveAddressSuffixes[] = {"downloadcdn", "download"};
// The keys of the attempts for `prefix` ("intel" -> inteldownloadcdn, inteldownload).
std::vector<std::string> archiveAddressKeys(const std::string &prefix);

// User-defaults keys: the first-run marker and the first-time marker of an event action.
std::string firstRunKey(const std::string &productId, const std::string &installerVersion);
std::string firstTimeEventKey(const std::string &action, const std::string &productId,
                              const std::string &installerVersion);

}  // namespace hoist
