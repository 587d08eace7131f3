// The request for "<archive address>.sig", apart from the signature arithmetic so the install
// helper, which verifies but never fetches, does not link the URL loader.

#include <chrono>

#include "installer/pipeline/archive_signature.h"
#include "platform/core/url_loader.h"

namespace hoist {

std::optional<std::string> fetchSignatureFile(const std::string &archiveAddress, std::string *why) {
    platform::UrlRequest request;
    request.url = archiveAddress + ".sig";
    request.timeout = std::chrono::seconds(kSignatureTimeoutSeconds);
    request.maxBodyBytes = kMaxSignatureFileBytes;
    request.headers = {{"Cache-Control", "no-cache"}};
    platform::UrlResponse response = platform::loadUrl(request);
    std::string problem;
    if (!response.ok()) {
        problem = response.error;
    } else if (response.statusCode != 200) {
        problem = "HTTP status " + std::to_string(response.statusCode);
    } else {
        return response.body;
    }
    if (why)
        *why = problem;
    return std::nullopt;
}

}  // namespace hoist
