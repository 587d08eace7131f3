/*
 * Loads libcurl on the first call of curlApi and hands out one shared table of its functions. The
 * path comes from the running executable's own location, and each name is looked up in the opened
 * module. All of this runs under gLoadLock, and gApiReady is set last, so a caller gets either a
 * complete table or nullptr.
 */
#include "telemetry/curl_library.h"

#include <dlfcn.h>
#include <unistd.h>
#include <cstring>
#include <mutex>

namespace tally {

namespace {

std::mutex gLoadLock;     // guards everything below
void *hModule = nullptr;  // the loaded libcurl; never unloaded
CurlApi gApi{};           // valid when gApiReady
bool gApiReady = false;

// The host executable's path, or empty when it cannot be read or does not fit the buffer.
bool executablePath(char *out) {
    // readlink adds no terminator and cuts a long target off without an error, so a count equal to
    // the buffer size is taken as truncated; the longest accepted path has 999 bytes.
    ssize_t n = ::readlink("/proc/self/exe", out, kLibraryPathSize);
    if (n <= 0) {
        out[0] = '\0';
        return true;  // unknown directory: the bare name is used
    }
    if (static_cast<size_t>(n) >= kLibraryPathSize) {
        return false;
    }
    out[n] = '\0';
    return true;
}

template <typename Fn>
bool resolve(Fn &fn, const char *name) {
    fn = reinterpret_cast<Fn>(::dlsym(hModule, name));
    return fn != nullptr;
}

bool resolveAll() {
    bool ok = resolve(gApi.curl_global_init, "curl_global_init");
    ok = resolve(gApi.curl_slist_append, "curl_slist_append") && ok;
    ok = resolve(gApi.curl_slist_free_all, "curl_slist_free_all") && ok;
    ok = resolve(gApi.curl_easy_init, "curl_easy_init") && ok;
    ok = resolve(gApi.curl_easy_setopt, "curl_easy_setopt") && ok;
    ok = resolve(gApi.curl_easy_perform, "curl_easy_perform") && ok;
    ok = resolve(gApi.curl_easy_cleanup, "curl_easy_cleanup") && ok;
    ok = resolve(gApi.curl_easy_getinfo, "curl_easy_getinfo") && ok;
    ok = resolve(gApi.curl_easy_reset, "curl_easy_reset") && ok;
    return ok;
}

bool loadModule() {
    char path[kLibraryPathSize];
    if (!executablePath(path) || !curlLibraryPath(path, path)) {
        return false;
    }
    hModule = ::dlopen(path, RTLD_NOW);
    return hModule != nullptr;
}

}  // namespace

bool curlLibraryPath(const char *executable, char *out) {
    const char *slash = std::strrchr(executable, '/');
    // For "/opt/app/host" the last slash is at index 8, so dirLength is 9; with the 13 bytes of
    // the name and its terminator, 22 bytes are needed.
    size_t dirLength = slash ? static_cast<size_t>(slash - executable) + 1 : 0;
    size_t nameLength = sizeof kCurlLibraryName;  // with the terminator
    if (dirLength + nameLength > kLibraryPathSize) {
        out[0] = '\0';
        return false;
    }
    // loadModule passes the same buffer as input and output, which memmove allows and memcpy does
    // not.
    std::memmove(out, executable, dirLength);
    std::memcpy(out + dirLength, kCurlLibraryName, nameLength);
    return true;
}

const CurlApi *curlApi() {
    std::lock_guard<std::mutex> guard(gLoadLock);
    if (gApiReady) {
        return &gApi;
    }
    if (hModule == nullptr && !loadModule()) {
        return nullptr;
    }
    // After a failed lookup hModule stays set, so the next call skips loadModule and only repeats
    // the lookups.
    if (!resolveAll()) {
        return nullptr;
    }
    gApi.curl_global_init(CURL_GLOBAL_ALL);
    gApiReady = true;
    return &gApi;
}

}  // namespace tally
