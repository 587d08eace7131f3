// Two probes find the content length and a file name: first a GET whose header block is read
// and whose body is never fetched; then, when that gave no answer, a request without body.
#include "installer/dlengine/dlprobe.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "installer/dlengine/dlengine.h"
#include "installer/dlengine/dlinfo.h"
#include "installer/dlengine/dlnet.h"
#include "installer/dlengine/dlretry.h"
#include "installer/dlengine/dltext.h"
#include "installer/dlengine/liberr.h"

const char DL_USER_AGENT[] =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/136.0.0.0 Safari/537.36";

namespace {

constexpr long PROBE_TIMEOUT_S = 20;
constexpr long PROBE_CONNECT_TIMEOUT_S = 10;
constexpr size_t CONTENT_LENGTH_KEY_LEN = 16;  // strlen("Content-Length: ")
constexpr size_t FILENAME_KEY_LEN = 9;         // strlen("filename=")
constexpr size_t FILENAME_VALUE_MAX = 766;     // bytes of a "filename=" value, line feed included
// A header block never grows this large; past it the first probe stops instead of collecting a
// body that it does not want.
constexpr uint64_t META_MAX = 65536;

// The first probe asks for the first 16 KiB only: a 206 names the whole length in its
// Content-Range, and a proxy between the probe and the server (which reads on for the cache
// whatever the probe's own window) fetches no more than that from the server.
const char PROBE_RANGE[] = "0-16383";

// The first probe reads a header block and closes. A server writes as much of the body into
// the connection as its send buffer takes, and that buffer grows with the segment size and the
// window the probe offers (to megabytes on loopback): bandwidth the server pays for nothing.
// The smallest receive buffer and a 536-byte segment size, set before connecting, keep both
// small: nginx then serves about 30 KiB of body to the probe.
constexpr int PROBE_RECEIVE_BUFFER = 2048;
constexpr int PROBE_SEGMENT_SIZE = 536;

int small_window(void *, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &PROBE_RECEIVE_BUFFER, sizeof(PROBE_RECEIVE_BUFFER));
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &PROBE_SEGMENT_SIZE, sizeof(PROBE_SEGMENT_SIZE));
    }
    return CURL_SOCKOPT_OK;
}

bool is_block_end(const char *chunk, size_t n) {
    return n == 2 && chunk[0] == '\r' && chunk[1] == '\n';
}

// Interim answers (1xx) and redirects (3xx) are followed by another header block.
bool has_next_block(int code) {
    return (code >= 100 && code < 200) || (code >= 300 && code < 400);
}

void set_common_options(CURL *curl, dlinfo *info) {
    curl_easy_setopt(curl, CURLOPT_URL, info->url);
    dlnet_set_options(curl, info->url);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, PROBE_TIMEOUT_S);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, PROBE_CONNECT_TIMEOUT_S);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, DL_USER_AGENT);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

// Content-Length of the block; false leaves length as it was. A value that is missing, not a
// non-negative number or beyond int64 is not a usable length (*usable false).
bool read_content_length(const char *block, int64_t *length, bool *usable) {
    const char *key = find_nocase(block, "Content-Length: ");
    if (key == nullptr) {
        *usable = true;
        return false;
    }
    int64_t value = 0;
    *usable = parse_int64(key + CONTENT_LENGTH_KEY_LEN, &value) && value > 0;
    if (*usable) {
        *length = value;
    }
    return *usable;
}

// What a final answer says beyond its length: its status and Retry-After, and for the content
// its validators (a weak ETag cannot vouch for bytes, so only a strong one is kept).
void read_answer_details(dlinfo *info, const char *block, int code) {
    char value[DL_VALIDATOR_SIZE];
    info->http_status = code;
    info->retry_after_ms = header_value(block, "Retry-After", value, sizeof(value))
                               ? dlretry_parse_retry_after(value)
                               : -1;
    if (code != 200 && code != 206) {
        return;
    }
    bool strong = header_value(block, "ETag", value, sizeof(value)) && strncmp(value, "W/", 2) != 0;
    snprintf(info->etag, sizeof(info->etag), "%s", strong ? value : "");
    bool dated = header_value(block, "Last-Modified", value, sizeof(value));
    snprintf(info->last_modified, sizeof(info->last_modified), "%s", dated ? value : "");
}

// The whole length a 206 names in "Content-Range: bytes 0-N/TOTAL"; false (length unchanged)
// without a usable total.
bool read_range_total(const char *block, int64_t *length) {
    const char *key = find_nocase(block, "\nContent-Range:");
    int64_t first = -1, last = -1, total = -1;
    if (key == nullptr ||
        !parse_content_range(key + strlen("\nContent-Range:"), &first, &last, &total) ||
        first != 0 || total <= 0) {
        return false;
    }
    *length = total;
    return true;
}

// The name of a "filename=" value; false (after a report) when no line end lies near enough.
bool read_disposition_name(dlinfo *info, const char *key) {
    char value[FILENAME_VALUE_MAX + 1];
    const char *from = key + FILENAME_KEY_LEN;
    size_t avail = strnlen(from, FILENAME_VALUE_MAX);
    const void *lf = memchr(from, '\n', avail);
    if (lf == nullptr) {
        errno = 0;
        liberr_error("memccpy");
        return false;
    }
    size_t n = static_cast<size_t>(static_cast<const char *>(lf) - from) + 1;
    memcpy(value, from, n);
    value[n] = '\0';
    filename_set_base(info, filename_clean(value));
    return true;
}

// The first probe's body consumer: the header parser, stopped once the final answer's header
// block has been read so that a body (of an error page or of the content) is never collected.
size_t meta_body_callback(char *chunk, size_t size, size_t count, void *userp) {
    dlinfo *info = static_cast<dlinfo *>(userp);
    size_t n = size * count;
    bool block_end = is_block_end(chunk, n);
    int code = block_end ? http_status_code(dlbuffer_text(info->meta)) : 0;
    if (dlbuffer_len(info->meta) + n > META_MAX) {
        return 0;
    }
    size_t accepted = meta_callback(chunk, size, count, userp);
    if (accepted == n && block_end && !has_next_block(code)) {
        return 0;
    }
    return accepted;
}

// A GET whose header lines come through the body stream. Returns true when it gave both a name
// and a positive length.
bool probe_with_get(dlinfo *info) {
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        liberr_info("c_easy_init");
        return false;
    }
    set_common_options(curl, info);
    curl_easy_setopt(curl, CURLOPT_HEADER, 1L);
    curl_easy_setopt(curl, CURLOPT_RANGE, PROBE_RANGE);
    info->probe_ranged = 1;
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, small_window);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, meta_body_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, info);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    info->probe_ranged = 0;
    if (rc == CURLE_OK || rc == CURLE_WRITE_ERROR) {
        return info->filename[0] != '\0' && info->length > 0;
    }
    liberr_info("without_head curl_easy_perform: %s", curl_easy_strerror(rc));
    return false;
}

// Length of a URL of another scheme: libcurl's reported length; the name, when the caller gave
// no path, from the URL.
int32_t read_other_scheme(CURL *curl, dlinfo *info) {
    curl_off_t length = -1;
    CURLcode rc = curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (rc != CURLE_OK) {
        liberr_info("curl_easy_getinfo: %s", curl_easy_strerror(rc));
        return rc;
    }
    info->length = length;
    if (info->filename[0] == '\0') {
        filename_from_url(info);
    }
    return 0;
}

// A request without body (HEAD for http). Returns 0 or the session's result code.
int32_t probe_without_body(dlinfo *info) {
    dlbuffer_set_len(info->meta, 0);
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        liberr_info("curl_easy_init");
        return DL_E_PROBE_HANDLE;
    }
    set_common_options(curl, info);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (info->is_http) {
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, meta_callback);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, info);
    }
    CURLcode rc = curl_easy_perform(curl);
    int32_t code = 0;
    if (rc == CURLE_OK && !info->is_http) {
        code = read_other_scheme(curl, info);
    } else if (rc == CURLE_WRITE_ERROR && info->is_http) {
        // The parser stops the transfer once it has what it needs: that is an answer too.
        rc = CURLE_OK;
    } else if (rc != CURLE_OK) {
        liberr_info("dlinfo_init curl_easy_perform: %s", curl_easy_strerror(rc));
        code = rc;
    }
    curl_easy_cleanup(curl);
    if (code == 0 && (info->filename[0] == '\0' || info->length <= 0)) {
        // An error status is the clearest account of why there is no length.
        code = info->http_status >= 400 ? dlretry_status_code(info->http_status)
                                        : DL_E_PROBE_NO_ANSWER;
    }
    return code;
}

int32_t probe_once(dlinfo *info) {
    dlbuffer_set_len(info->meta, 0);
    info->http_status = 0;
    info->retry_after_ms = -1;
    info->ranges_refused = 0;
    if (info->is_http && probe_with_get(info)) {
        return 0;
    }
    return probe_without_body(info);
}

// A busy server or a broken connection is asked again; a time-out (20 s) or an answer that
// says "not this" is not.
bool probe_worth_retry(int32_t code) {
    if (dl_result_http_status(code) != 0) {
        return dlretry_transient_status(dl_result_http_status(code));
    }
    return code > 0 && code != CURLE_OPERATION_TIMEDOUT &&
           dlretry_transient_curl(static_cast<CURLcode>(code));
}

}  // namespace

size_t meta_callback(char *chunk, size_t size, size_t count, void *userp) {
    dlinfo *info = static_cast<dlinfo *>(userp);
    size_t n = size * count;
    if (dlbuffer_write(info->meta, chunk, n) != 0) {
        return 0;
    }
    if (!is_block_end(chunk, n)) {
        return n;
    }
    const char *block = dlbuffer_text(info->meta);
    liberr_debug(2, "--------------Received Meta info---------------\n%s\n", block);
    bool usable = true;
    int code = http_status_code(block);
    if (info->is_http && !has_next_block(code)) {
        read_answer_details(info, block, code);
    }
    if (info->is_http && code == 206 && info->probe_ranged) {
        usable = read_range_total(block, &info->length);
    } else if ((info->is_http && code != 200) ||
               (!read_content_length(block, &info->length, &usable) && !usable)) {
        usable = false;
    }
    if (info->is_http && code == 200 && info->probe_ranged && usable) {
        info->ranges_refused = 1;  // the whole file for a range: the server has no ranges
    }
    if (!usable) {
        dlbuffer_set_len(info->meta, 0);
        return n;
    }
    if (info->filename[0] != '\0') {
        return 0;
    }
    const char *key = find_nocase(block, "filename=");
    if (key == nullptr) {
        filename_from_url(info);
        return 0;
    }
    if (!read_disposition_name(info, key)) {
        dlbuffer_set_len(info->meta, 0);
        return n;
    }
    return 0;
}

int32_t dlinfo_probe(dlinfo *info) {
    for (int retry = 1;; ++retry) {
        int32_t code = probe_once(info);
        if (code == 0 || retry > DLPROBE_MAX_RETRIES || !probe_worth_retry(code)) {
            return code;
        }
        int64_t wait = dlretry_wait_ms(retry, info->retry_after_ms);
        liberr_info("the server is busy or the connection failed (%d): asking again in %ld ms",
                    code, static_cast<long>(wait));
        dlretry_sleep(wait);
    }
}
