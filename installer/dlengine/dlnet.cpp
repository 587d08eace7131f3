#include "installer/dlengine/dlnet.h"

#include <cstdlib>
#include <cstring>

const char DLNET_CA_BUNDLE_ENV[] = "HOIST_CA_BUNDLE";

namespace {

bool is_https(const char *url) {
    return strncmp(url, "https://", 8) == 0;
}

}  // namespace

void dlnet_set_options(CURL *curl, const char *url) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, DLNET_MAX_REDIRECTS);
    // A redirect to file:// or another scheme would read or write what the server chose; one
    // from https to http would hand the rest of the download to anyone on the path.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const char *bundle = getenv(DLNET_CA_BUNDLE_ENV);
    if (bundle != nullptr && bundle[0] != '\0') {
        // libcurl keeps its default certificate folder (the system store) beside this file.
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
    }
}
