#pragma once
// `hoist-publish check SITE_DIR|URL`: everything the branded installer will fetch exists and
// agrees. One line per check; the checks come in classes (site, installer, configuration,
// archives, carousel) and the run stops after the first class with a failure.

#include <optional>
#include <string>

namespace hoist::publish {

struct CheckOptions {
    std::string site;                      // folder or http(s):// address
    std::optional<std::string> publicKey;  // --public-key: the key the bundle must carry
    std::optional<std::string> installer;  // --installer: a branded bundle carrying that key
};

// Where the key every signature must match comes from: --public-key, a branded installer
// given with --installer, or, for a site folder, that site's own branded installer. A site at
// an address says nothing trustworthy about the key of the installers already shipped, so
// there one of the two options is required (PublishError saying so). Nullopt for a site
// folder whose installer carries no usable key: the check itself reports that.
struct ExpectedKey {
    std::string base64;
    std::string source;  // "--public-key", "the branded installer <path>", ...
};
std::optional<ExpectedKey> expectedKey(const CheckOptions &options);

// 0 when every check passed, 1 otherwise. Throws PublishError only for bad options.
int runCheck(const CheckOptions &options);

}  // namespace hoist::publish
