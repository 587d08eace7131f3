#include "telemetry/curl_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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
    ok = resolve(gApi.curl_multi_init, "curl_multi_init") && ok;
    ok = resolve(gApi.curl_multi_cleanup, "curl_multi_cleanup") && ok;
    ok = resolve(gApi.curl_multi_add_handle, "curl_multi_add_handle") && ok;
    ok = resolve(gApi.curl_multi_remove_handle, "curl_multi_remove_handle") && ok;
    ok = resolve(gApi.curl_multi_perform, "curl_multi_perform") && ok;
    ok = resolve(gApi.curl_multi_poll, "curl_multi_poll") && ok;
    ok = resolve(gApi.curl_multi_wakeup, "curl_multi_wakeup") && ok;
    ok = resolve(gApi.curl_multi_info_read, "curl_multi_info_read") && ok;
    return ok;
}

// The system's own libcurl, for a host that carries none beside its executable.
const char *const kSystemCurlPaths[] = {"/usr/lib/x86_64-linux-gnu/libcurl.so.4",
                                        "/lib/x86_64-linux-gnu/libcurl.so.4",
                                        "/usr/lib/aarch64-linux-gnu/libcurl.so.4",
                                        "/lib/aarch64-linux-gnu/libcurl.so.4",
                                        "/usr/lib64/libcurl.so.4",
                                        "/usr/lib/libcurl.so.4"};

// Owned by root or by this user, and writable by neither group nor others.
bool ownedAndClosed(const struct stat &st) {
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool folderOfIsTrusted(const std::string &file) {
    std::string folder = file.substr(0, file.rfind('/') + 1);
    struct stat st {};
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ownedAndClosed(st);
}

// A library others could have put or replaced there is never loaded: the file, the folder it
// was found in, and the folder of the file a link leads to must all be closed to them.
bool trustedLibrary(const char *path) {
    char real[PATH_MAX];
    struct stat st {};
    if (path[0] != '/' || ::realpath(path, real) == nullptr || ::stat(real, &st) != 0 ||
        !S_ISREG(st.st_mode) || !ownedAndClosed(st)) {
        return false;
    }
    return folderOfIsTrusted(path) && folderOfIsTrusted(real);
}

bool tryLoad(const char *path) {
    if (!trustedLibrary(path)) {
        return false;
    }
    hModule = ::dlopen(path, RTLD_NOW);
    return hModule != nullptr;
}

bool loadModule() {
    char path[kLibraryPathSize];
    if (executablePath(path) && curlLibraryPath(path, path) && tryLoad(path)) {
        return true;
    }
    for (const char *system : kSystemCurlPaths) {
        if (tryLoad(system)) {
            return true;
        }
    }
    return false;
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
