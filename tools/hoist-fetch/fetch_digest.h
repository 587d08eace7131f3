// Digests of a downloaded file, for hoist-fetch's --md5 and --sha256.
#pragma once

#include <string>

namespace hoist::fetch {

// Lower-case hex digest of the file at path with the named algorithm ("md5", "sha256"); empty
// when the file cannot be read.
std::string file_digest(const std::string &path, const char *algorithm);

}  // namespace hoist::fetch
