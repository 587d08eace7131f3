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
};

// 0 when every check passed, 1 otherwise. Throws PublishError only for bad options.
int runCheck(const CheckOptions &options);

}  // namespace hoist::publish
