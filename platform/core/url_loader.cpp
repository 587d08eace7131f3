/*
 * Performs one HTTP(S) request with libcurl and hands back the outcome as a value. Both loadUrl
 * and the worker thread of a UrlTask go through perform, which checks the scheme, configures a
 * fresh handle, runs it and turns the result into a UrlResponse. While it runs, libcurl calls back
 * into onBody, onHeaderLine and onProgress, which share one Transfer holding the response so far
 * and the reason for stopping early. A UrlTask adds a thread and two atomic flags, held through a
 * shared_ptr so that they outlive the task object if the worker does.
 */
#include "platform/core/url_loader.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

constexpr long kMaxRedirects = 10;
// Names a PEM file of extra trusted roots for every request (the download engine reads the same
// variable); the system's certificate store stays in use beside it.
constexpr char kCaBundleEnv[] = "HOIST_CA_BUNDLE";

// Without this, curl_easy_init would run the global set-up itself, and two workers starting
// together could enter it at once. call_once makes later callers wait for the first.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// One request's state, touched only by the thread that performs it (libcurl's callbacks run
// inside curl_easy_perform).
struct Transfer {
    const UrlRequest *request = nullptr;
    // Null for loadUrl, which cannot be cancelled. For a UrlTask other threads may set it while
    // the transfer runs, hence the atomic.
    const std::atomic<bool> *cancelled = nullptr;
    UrlResponse response;
    // Set just before a callback aborts, because libcurl's result code alone does not tell
    // errorText why the callback refused.
    bool bodyTooLarge = false;
    Clock::time_point lastReceived = Clock::now();  // the start, then the last bytes received
    bool idleTooLong = false;
};

// Checks the limit before growing the string. With maxBodyBytes 100 and 90 bytes held, a piece of
// 10 is taken, while one of 16 would make 106 and ends the transfer.
size_t onBody(char *data, size_t size, size_t count, void *user) {
    auto *transfer = static_cast<Transfer *>(user);
    size_t bytes = size * count;
    if (transfer->response.body.size() + bytes > transfer->request->maxBodyBytes) {
        transfer->bodyTooLarge = true;
        return 0;  // a short count makes libcurl abort with CURLE_WRITE_ERROR
    }
    transfer->response.body.append(data, bytes);
    transfer->lastReceived = Clock::now();
    return bytes;
}

std::string trimmed(std::string_view text) {
    // std::isspace is undefined for negative values, which a plain char above 127 can be, hence
    // the cast.
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// libcurl passes one complete header line per call, line end included and without a terminating
// NUL, so the view is built from the byte count. "Content-Type: text/plain\r\n" is split at the
// first colon and trimmed to "Content-Type" and "text/plain"; later colons stay in the value.
size_t onHeaderLine(char *data, size_t size, size_t count, void *user) {
    auto *transfer = static_cast<Transfer *>(user);
    size_t bytes = size * count;
    transfer->lastReceived = Clock::now();
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // A new status line: a redirect or an interim answer came before; keep only the last.
        transfer->response.headers.clear();
        return bytes;
    }
    size_t colon = line.find(':');
    // The blank line that ends the header block has no colon and is passed over. The full length
    // is still returned, since any other count would abort the transfer.
    if (colon != std::string_view::npos && colon > 0) {
        transfer->response.headers.emplace_back(trimmed(line.substr(0, colon)),
                                                trimmed(line.substr(colon + 1)));
    }
    return bytes;
}

// libcurl calls this at least once a second, also while nothing arrives.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *transfer = static_cast<Transfer *>(user);
    if (transfer->cancelled != nullptr && *transfer->cancelled)
        return 1;
    // Time spent connecting or sending counts as idle too, since lastReceived moves only when
    // header or body bytes come in. The cancel flag is tested first, so a request that is both
    // cancelled and idle reports the cancellation.
    const auto idle = transfer->request->idleTimeout;
    if (idle.count() > 0 && Clock::now() - transfer->lastReceived > idle) {
        transfer->idleTooLong = true;
        return 1;
    }
    return 0;
}

// The caller owns the list and frees it with curl_slist_free_all after the transfer. libcurl
// copies each string, so `field` may go out of scope.
curl_slist *headerList(const HttpHeaders &headers) {
    curl_slist *list = nullptr;
    for (const auto &[name, value] : headers) {
        std::string field = name + ": " + value;
        // A failed append returns null and leaves the old list intact; assigning the result
        // straight to `list` would leak the fields already added.
        curl_slist *grown = curl_slist_append(list, field.c_str());
        if (grown == nullptr)
            break;
        list = grown;
    }
    return list;
}

void setMethod(CURL *curl, const UrlRequest &request) {
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        // The explicit size keeps libcurl from measuring the body with strlen, which would stop at
        // the first NUL byte. The data is not copied, so the request must stay unchanged until the
        // transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

bool isHttps(const std::string &url) {
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "https://";
}

// The handle keeps pointers to the transfer, the header list and the error buffer, so all three
// must outlive curl_easy_perform.
void configure(CURL *curl, Transfer &transfer, curl_slist *headers, char *errorBuffer) {
    const UrlRequest &request = *transfer.request;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from https down to http: the rest of the answer would be open to anyone on the path.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                     isHttps(request.url) ? "https" : "http,https");
    // Proxies come from http_proxy, https_proxy and no_proxy as libcurl reads them; a proxy's
    // answer to CONNECT is not the server's and must not reach the header fields.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs must not use SIGALRM in threads
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // The first option checks the certificate's chain, the second that it names this host. Either
    // alone would accept a certificate that proves nothing about the server.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const char *envBundle = std::getenv(kCaBundleEnv);
    // The request's own file wins over the environment variable; the two are not merged, as this
    // option holds a single file.
    if (!request.caBundlePath.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.caBundlePath.c_str());
    } else if (envBundle != nullptr && envBundle[0] != '\0') {
        // libcurl keeps its default certificate folder (the system store) beside this file.
        curl_easy_setopt(curl, CURLOPT_CAINFO, envBundle);
    }
    // Stops early when the server announces too large a length. onBody still counts, because the
    // length may be missing or describe compressed data.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    // Progress calls are off by default, and without them neither cancelling nor the idle limit
    // would take effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    if (headers != nullptr)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    setMethod(curl, request);
}

std::string errorText(CURLcode code, const Transfer &transfer, const char *detail) {
    // These reasons come before libcurl's own text: a refusal by onBody arrives as
    // CURLE_WRITE_ERROR, which would read like a local write failure.
    if (transfer.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        return "Response body larger than " + std::to_string(transfer.request->maxBodyBytes) +
               " bytes";
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.idleTooLong)
        return "Timeout was reached: nothing received for " +
               std::to_string(transfer.request->idleTimeout.count()) + " milliseconds";
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return "Request cancelled";
    std::string text = curl_easy_strerror(code);
    if (detail != nullptr && detail[0] != '\0')
        text += std::string(": ") + detail;
    return text;
}

bool hasAcceptedScheme(const std::string &url) {
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.starts_with("http://") || lower.starts_with("https://");
}

UrlResponse perform(const UrlRequest &request, const std::atomic<bool> *cancelled) {
    Transfer transfer;
    transfer.request = &request;
    transfer.cancelled = cancelled;
    if (!hasAcceptedScheme(request.url)) {
        transfer.response.error = "Unsupported address (only http and https): " + request.url;
        return transfer.response;
    }
    initCurlOnce();
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        transfer.response.error = "Could not create a transfer handle";
        return transfer.response;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist *headers = headerList(request.headers);
    configure(curl, transfer, headers, errorBuffer);
    CURLcode code = curl_easy_perform(curl);
    // A 404 or 500 is CURLE_OK as well, since an answer arrived; callers must look at statusCode
    // too.
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.statusCode);
    } else {
        // A transfer that broke off may have left header fields and half a body. Clearing them
        // means a failed response carries its error text and nothing that could be taken for an
        // answer.
        transfer.response.error = errorText(code, transfer, errorBuffer);
        transfer.response.statusCode = 0;
        transfer.response.headers.clear();
        transfer.response.body.clear();
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return std::move(transfer.response);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> UrlResponse::header(std::string_view name) const {
    for (const auto &[field, value] : headers) {
        if (equalsIgnoringCase(field, name))
            return value;
    }
    return std::nullopt;
}

std::string UrlResponse::headersDescription() const {
    std::string text = "{";
    for (size_t i = 0; i < headers.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += headers[i].first + ": " + headers[i].second;
    }
    return text + "}";
}

UrlResponse loadUrl(const UrlRequest &request) {
    return perform(request, nullptr);
}

UrlTask::UrlTask(UrlRequest request, Completion completion) {
    // The worker holds its own reference to the state and owns the request and completion, so it
    // touches no member of the task, which may be gone before it ends.
    worker_ = std::thread([state = state_, request = std::move(request),
                           completion = std::move(completion)]() mutable {
        UrlResponse response = perform(request, &state->cancelled);
        // A cancelled transfer returns with an error like any other; this test is what keeps its
        // completion from running. A cancel that comes after the test no longer stops the call.
        if (!state->cancelled && completion)
            completion(std::move(response));
        // Set last, so true means that the completion has returned or was skipped.
        state->finished = true;
    });
}

UrlTask::~UrlTask() {
    if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();  // released by its own completion, which is still on the stack
        return;
    }
    // Without the cancel, the join would last until the request ended by itself.
    cancel();
    wait();
}

void UrlTask::wait() {
    // A thread that joins itself would deadlock or throw. After a first join the thread is no
    // longer joinable, so repeated calls return at once.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

std::unique_ptr<UrlTask> loadUrlAsync(UrlRequest request, UrlTask::Completion completion) {
    return std::make_unique<UrlTask>(std::move(request), std::move(completion));
}

}  // namespace platform
