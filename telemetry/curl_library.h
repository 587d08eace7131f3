#pragma once
// libcurl, loaded at run time: libTally never links it, so a host without libcurl beside its
// executable still loads the library and simply sends nothing.

#include <curl/curl.h>

namespace tally {

// The libcurl functions the transport uses, resolved by name: the nine of the easy interface,
// and the multi interface that lets a close wake a transfer from its wait at once, even one
// still waiting for the resolver.
struct CurlApi {
    CURLcode (*curl_global_init)(long flags);
    curl_slist *(*curl_slist_append)(curl_slist *list, const char *text);
    void (*curl_slist_free_all)(curl_slist *list);
    CURL *(*curl_easy_init)();
    CURLcode (*curl_easy_setopt)(CURL *easy, CURLoption option, ...);
    CURLcode (*curl_easy_perform)(CURL *easy);
    void (*curl_easy_cleanup)(CURL *easy);
    CURLcode (*curl_easy_getinfo)(CURL *easy, CURLINFO info, ...);
    void (*curl_easy_reset)(CURL *easy);
    CURLM *(*curl_multi_init)();
    CURLMcode (*curl_multi_cleanup)(CURLM *multi);
    CURLMcode (*curl_multi_add_handle)(CURLM *multi, CURL *easy);
    CURLMcode (*curl_multi_remove_handle)(CURLM *multi, CURL *easy);
    CURLMcode (*curl_multi_perform)(CURLM *multi, int *running);
    CURLMcode (*curl_multi_poll)(CURLM *multi, curl_waitfd *extra, unsigned count, int timeoutMs,
                                 int *ready);
    CURLMcode (*curl_multi_wakeup)(CURLM *multi);
    CURLMsg *(*curl_multi_info_read)(CURLM *multi, int *queued);
};

// Size of the buffer the library path is formed in, terminator included.
constexpr size_t kLibraryPathSize = 1000;

// File name of libcurl beside the host's executable.
inline constexpr char kCurlLibraryName[] = "libcurl.so.4";

// The loaded and initialised libcurl, or nullptr when it cannot be loaded or lacks one of the
// functions. libcurl is taken from beside the host's executable, else from the system's
// library folders; a file or folder that others than root and this user may write is passed
// over. Process-wide and thread-safe; a failed load is tried again by the next call,
// a successful one is kept for the life of the process.
const CurlApi *curlApi();

// Forms "<directory of executablePath>/libcurl.so.4" in `out` (kLibraryPathSize bytes): the
// bare name when `executablePath` is empty or holds no "/". false when the result does not
// fit, in which case nothing should be loaded.
bool curlLibraryPath(const char *executablePath, char *out);

}  // namespace tally
