#include "telemetry/ga4_reporter.h"

#include <cstdlib>

#include "telemetry/log_sink.h"

#ifndef HOIST_TALLY_ENDPOINT
#error "HOIST_TALLY_ENDPOINT must name the collection endpoint"
#endif

namespace tally {

namespace {

constexpr long kTransferTimeoutSeconds = 30;
// How long one wait of the transfer may last; a cancel wakes it at once, so this only bounds
// how rarely the loop looks at libcurl's own timers when nothing happens.
constexpr int kPollMillis = 1000;

bool transientStatus(long status) {
    return (status >= 300 && status <= 399) || status == 429 || (status >= 500 && status <= 599);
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
    multi = api->curl_multi_init();
}

GA4Reporter::~GA4Reporter() {
    if (headers != nullptr) {
        api->curl_slist_free_all(headers);
    }
    if (easy != nullptr) {
        api->curl_easy_cleanup(easy);
    }
    if (multi != nullptr) {
        api->curl_multi_cleanup(multi);
    }
}

int GA4Reporter::cbProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<GA4Reporter *>(user)->cancelled.load() ? 1 : 0;
}

void GA4Reporter::cancel() {
    cancelled.store(true);
    if (multi != nullptr) {
        api->curl_multi_wakeup(multi);
    }
}

size_t GA4Reporter::cbWrite(char *, size_t size, size_t count, void *) {
    // The response body is discarded, but a smaller count would make libcurl fail the transfer.
    return size * count;
}

void GA4Reporter::setOptions(const std::string &body) {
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
    // An aborted transfer leaves a resolver that has not answered to itself instead of
    // waiting for it (libcurl 7.87 and later; older ones refuse the option and wait).
    set(easy, CURLOPT_QUICK_EXIT, 1L);
    if (!caBundle.empty()) {
        set(easy, CURLOPT_CAINFO, caBundle.c_str());
    }
}

// The transfer of `easy` through `multi`, so that cancel can wake it from any wait.
CURLcode GA4Reporter::perform() {
    if (api->curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        if (cancelled.load()) {
            break;
        }
        int running = 0;
        if (api->curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            CURLMsg *message = api->curl_multi_info_read(multi, &queued);
            result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                                        : CURLE_FAILED_INIT;
            break;
        }
        if (api->curl_multi_poll(multi, nullptr, 0, kPollMillis, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    api->curl_multi_remove_handle(multi, easy);
    return result;
}

PostOutcome GA4Reporter::outcomeOfAnswer() {
    long status = 0;
    CURLcode rc = api->curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
        logLine("curl get resp code fail %d", static_cast<int>(rc));
        return {PostOutcome::Kind::Transient, {}};
    }
    if (status >= 200 && status <= 299) {
        return {PostOutcome::Kind::Sent, {}};
    }
    logLine("ga reject hit %ld", status);
    if (!transientStatus(status)) {
        return {PostOutcome::Kind::Rejected, {}};
    }
    curl_off_t retryAfter = 0;
    if (api->curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter) != CURLE_OK ||
        retryAfter < 0) {
        retryAfter = 0;
    }
    return {PostOutcome::Kind::Transient, std::chrono::seconds(retryAfter)};
}

PostOutcome GA4Reporter::sendHits(const std::string &body) {
    if (cancelled.load() || !ready()) {
        return {};
    }
    api->curl_easy_reset(easy);  // the multi handle keeps the open connection for the next post
    setOptions(body);
    CURLcode rc = perform();
    if (rc != CURLE_OK && cancelled.load()) {
        // However far the transfer had got (connecting, in its handshake, waiting for the
        // answer), a cancelled post reports the abort.
        logLine("curl commit fail %d", static_cast<int>(CURLE_ABORTED_BY_CALLBACK));
        return {};
    }
    if (rc != CURLE_OK) {
        logLine("curl commit fail %d", static_cast<int>(rc));
        return {PostOutcome::Kind::Transient, {}};
    }
    return outcomeOfAnswer();
}

}  // namespace tally
