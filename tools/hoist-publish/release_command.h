#pragma once
// `hoist-publish release PUBLISHER_FILE --out SITE_DIR`: a complete site from a publisher
// file (see site_layout.h for what it holds).

#include <optional>
#include <string>

namespace hoist::publish {

struct ReleaseOptions {
    std::string publisherFile;
    std::string siteDir;
    std::optional<std::string> templateBundle;  // --template, over installer.template
    std::optional<std::string> baseAddress;     // --base-address, over site.baseAddress
    std::optional<int> abRatio;                 // --ab-ratio, over site.abRatio
    bool rotateKey = false;  // --rotate-key: an earlier site with another key may be replaced
};

// Builds the site in a folder beside SITE_DIR and puts it in SITE_DIR's place at the end, so a
// failure leaves the previous site as it was. SITE_DIR must be missing, empty or an earlier
// site (it holds site.json) whose installer carries the same public key, unless rotateKey.
// Prints one line per file group written. Throws PublishError.
void runRelease(const ReleaseOptions &options);

}  // namespace hoist::publish
