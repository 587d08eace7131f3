#pragma once
// Where a site keeps each file, relative to its base address, and the manifest "site.json"
// that tells `check` (and a person) what the site holds:
//
//   site.json                               manifest
//   archives/<name>.zip, .md5, .sig         official edition
//   archives/<name>-r.zip, .md5, .sig       release edition (when there is a release build)
//   config/install.json                     remote configuration with the A/B ratio
//   carousel/cyclescroll-<lang>.zip         carousel packages
//   installer/<installer name>.app/         the branded installer bundle
//   installer/<installer name>.app.tar.xz   the same bundle packed (when asked for)

#include <string>
#include <vector>

namespace hoist::publish {

inline constexpr const char *kManifestName = "site.json";
inline constexpr const char *kArchivesFolder = "archives/";
inline constexpr const char *kConfigPath = "config/install.json";
inline constexpr const char *kCarouselFolder = "carousel/";
inline constexpr const char *kInstallerFolder = "installer/";

struct SiteManifest {
    int format = 1;
    std::string baseAddress;  // ends with "/"
    std::string cdnAddress;   // ends with "/"
    std::string product;
    std::string version;
    std::vector<std::string> editions;   // "official", "release"
    std::vector<std::string> languages;  // carousel packages
    std::string installer;               // site path of the branded bundle
    // The names directly inside the site folder that the release wrote, sorted; a later
    // release replaces these and nothing else. Empty in sites written before it was kept.
    std::vector<std::string> entries;
    std::vector<std::string> packages;   // site paths of the packed installers (tar.xz)
    std::vector<std::string> documents;  // site paths of the site.documents
};

// What a site written before `entries` was kept is taken to hold.
inline const std::vector<std::string> kGeneratedEntries = {"archives", "carousel", "config",
                                                           "installer", "site.json"};

std::string manifestJson(const SiteManifest &manifest);
// Throws PublishError naming `where` and the field when the text is no manifest.
SiteManifest parseManifest(const std::string &text, const std::string &where);

}  // namespace hoist::publish

namespace hoist::publish {

// Why an address of the site or of the installer is not acceptable, or empty: it must be
// https://, or http:// to a loopback host (a test or demo server on this machine).
std::string addressSchemeProblem(const std::string &address);

}  // namespace hoist::publish
