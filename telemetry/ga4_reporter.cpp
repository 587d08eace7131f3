/*
 * Posts JSON bodies over one reusable libcurl handle and lets another thread break off a post. The
 * constructor builds the URL, header list and handle; sendHits resets the handle, sets the options
 * again and blocks until the transfer ends. cancel works against it through the cancelled flag and
 * the socket number, which the open and close callbacks keep current under socketLock. Failures
 * are printed, not returned.
 */
#include "telemetry/ga4_reporter.h"

#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#ifndef HOIST_TALLY_ENDPOINT
#error "HOIST_TALLY_ENDPOINT must name the collection endpoint"
#endif

namespace tally {

namespace {

constexpr long kTransferTimeoutSeconds = 30;

// One line on standard output, flushed: the host may redirect it into its log file and end
// without flushing.
template <typename T>
void report(const char *format, T value) {
    std::printf(format, value);
    std::fflush(stdout);
}

}  // namespace

std::string collectionEndpoint() {
    const char *overridden = std::getenv("TALLY_ENDPOINT");
    return overridden && *overridden ? overridden : HOIST_TALLY_ENDPOINT;
}

std::string trustedRootsFile() {
    const char *file = std::getenv("TALLY_CA_BUNDLE");
    return file ? file : "";
}

GA4Reporter::GA4Reporter(const std::string &query)
    : url(collectionEndpoint()), caBundle(trustedRootsFile()) {
    api = curlApi();
    if (api == nullptr) {
        return;
    }
    url += "?";
    url += query;
    headers = api->curl_slist_append(nullptr, "Content-Type: application/json");
    easy = api->curl_easy_init();
}

GA4Reporter::~GA4Reporter() {
    if (headers != nullptr) {
        api->curl_slist_free_all(headers);
    }
    // Cleanup can close the kept connection and so call cbCloseSocket on this object; here, in the
    // destructor's body, socketLock still exists.
    if (easy != nullptr) {
        api->curl_easy_cleanup(easy);
    }
}

int GA4Reporter::cbProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<GA4Reporter *>(user)->cancelled.load() ? 1 : 0;
}

void GA4Reporter::cancel() {
    // The flag is set before the lock is taken: a cbOpenSocket that gets the lock later sees it
    // and refuses, and one that got it earlier has stored its socket for the shutdown below.
    cancelled.store(true);
    std::lock_guard<std::mutex> guard(socketLock);
    if (socket != CURL_SOCKET_BAD) {
        ::shutdown(socket, SHUT_RDWR);
    }
}

curl_socket_t GA4Reporter::cbOpenSocket(void *user, curlsocktype, curl_sockaddr *address) {
    auto *self = static_cast<GA4Reporter *>(user);
    std::lock_guard<std::mutex> guard(self->socketLock);
    if (self->cancelled.load()) {
        return CURL_SOCKET_BAD;
    }
    self->socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return self->socket;
}

int GA4Reporter::cbCloseSocket(void *user, curl_socket_t fd) {
    auto *self = static_cast<GA4Reporter *>(user);
    std::lock_guard<std::mutex> guard(self->socketLock);
    if (fd == self->socket) {
        self->socket = CURL_SOCKET_BAD;
    }
    // Closing under the lock keeps cancel from shutting down a descriptor number that the system
    // has already given to something else.
    return ::close(fd);
}

size_t GA4Reporter::cbWrite(char *, size_t size, size_t count, void *) {
    // The response body is discarded, but a smaller count would make libcurl fail the transfer.
    return size * count;
}

void GA4Reporter::setOptions(const std::string &body) {
    // curl_easy_setopt is variadic, so numbers must be passed as long and pointers with their
    // exact type. CURLOPT_POSTFIELDS does not copy, so body has to stay unchanged until
    // curl_easy_perform returns.
    auto set = api->curl_easy_setopt;
    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_URL, url.c_str());
    set(easy, CURLOPT_HTTPHEADER, headers);
    set(easy, CURLOPT_NOPROGRESS, 0L);
    set(easy, CURLOPT_XFERINFOFUNCTION, &GA4Reporter::cbProgress);
    set(easy, CURLOPT_XFERINFODATA, this);
    set(easy, CURLOPT_POST, 1L);
    set(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    set(easy, CURLOPT_POSTFIELDS, body.data());
    set(easy, CURLOPT_WRITEFUNCTION, &GA4Reporter::cbWrite);
    set(easy, CURLOPT_WRITEDATA, static_cast<void *>(nullptr));
    set(easy, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    set(easy, CURLOPT_OPENSOCKETFUNCTION, &GA4Reporter::cbOpenSocket);
    set(easy, CURLOPT_OPENSOCKETDATA, this);
    set(easy, CURLOPT_CLOSESOCKETFUNCTION, &GA4Reporter::cbCloseSocket);
    set(easy, CURLOPT_CLOSESOCKETDATA, this);
    if (!caBundle.empty()) {
        set(easy, CURLOPT_CAINFO, caBundle.c_str());
    }
}

void GA4Reporter::sendHits(const std::string &body) {
    if (cancelled.load() || easy == nullptr) {
        return;
    }
    api->curl_easy_reset(easy);  // keeps the open connection for the next post
    setOptions(body);
    CURLcode rc = api->curl_easy_perform(easy);
    if (rc != CURLE_OK) {
        // A cancel shuts the socket down or refuses to open one, so libcurl may meet it as a
        // failed connect or handshake before its progress callback: a cancelled post reports
        // the abort whatever the transfer was doing.
        if (cancelled.load()) {
            // A cancelled post that libcurl met as a failed connect (7) is thus printed as 42.
            rc = CURLE_ABORTED_BY_CALLBACK;
        }
        report("curl commit fail %d\n", static_cast<int>(rc));
        return;
    }
    long status = 0;
    rc = api->curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
        report("curl get resp code fail %d\n", static_cast<int>(rc));
        return;
    }
    // libcurl does not follow redirects by default, so 204 passes while 302 is printed as a
    // reject.
    if (status < 200 || status > 299) {
        report("ga reject hit %ld\n", status);
    }
}

}  // namespace tally
