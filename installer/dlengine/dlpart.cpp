#include "installer/dlengine/dlpart.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/dlengine/dlengine.h"
#include "installer/dlengine/dlinfo.h"
#include "installer/dlengine/dlnet.h"
#include "installer/dlengine/dlprobe.h"
#include "installer/dlengine/dlretry.h"
#include "installer/dlengine/dltesting.h"
#include "installer/dlengine/dltext.h"
#include "installer/dlengine/dlwriter.h"
#include "installer/dlengine/liberr.h"

namespace {

constexpr size_t RANGE_TEXT_SIZE = 48;                    // two int64 in decimal, a dash and a NUL
constexpr size_t IF_RANGE_SIZE = DL_VALIDATOR_SIZE + 16;  // "If-Range: " and a validator

std::atomic<long> low_speed_time_override{0};

long low_speed_time(void) {
    long seconds = low_speed_time_override.load(std::memory_order_relaxed);
    return seconds > 0 ? seconds : DLPART_LOW_SPEED_TIME_S;
}

// The validator a ranged request names in If-Range: the strong ETag, else the Last-Modified
// date; nullptr when the probe saw neither (the answer is then judged by its length only).
const char *if_range_validator(const dlinfo *info) {
    if (info->etag[0] != '\0') {
        return info->etag;
    }
    return info->last_modified[0] != '\0' ? info->last_modified : nullptr;
}

// A server that finds the file changed answers an If-Range request with the whole new file
// instead of the range, so the old bytes on disk are never joined to new ones.
void set_if_range(dlpart *part) {
    const char *validator = part->info->is_http ? if_range_validator(part->info) : nullptr;
    if (validator == nullptr) {
        return;
    }
    char field[IF_RANGE_SIZE];
    snprintf(field, sizeof(field), "If-Range: %s", validator);
    part->headers = curl_slist_append(nullptr, field);
    if (part->headers != nullptr) {
        curl_easy_setopt(part->curl, CURLOPT_HTTPHEADER, part->headers);
    }
}

void set_transfer_options(dlpart *part, const char *range) {
    CURL *curl = part->curl;
    curl_easy_setopt(curl, CURLOPT_RANGE, range);
    curl_easy_setopt(curl, CURLOPT_URL, part->info->url);
    dlnet_set_options(curl, part->info->url);
    set_if_range(part);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, low_speed_time());
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, DLPART_LOW_SPEED_LIMIT);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, DLPART_CONNECT_TIMEOUT_S);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, DL_USER_AGENT);
    if (part->info->is_http) {
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, part);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, part);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, DLPART_RECEIVE_BUFFER);
    // Several transfers run on threads: libcurl must not use signals for its time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

// One retry from the worker's shared budget: 0 (retry) while fewer than three were used, else
// the final code.
int32_t spend_retry(int *retries, int32_t code) {
    if (*retries < DLPART_MAX_RETRIES) {
        ++*retries;
        return 0;
    }
    return code;
}

// A retry after a failure of the network or a busy server: the same budget, and a wait first
// (the server's Retry-After, else a growing back-off) so the attempts do not hammer it.
int32_t spend_retry_after_wait(dlpart *part, int *retries, int32_t code) {
    int32_t rc = spend_retry(retries, code);
    if (rc == 0) {
        part->wait_ms = dlretry_wait_ms(*retries, part->retry_after_ms);
    }
    return rc;
}

// A refused answer: a busy one is retried after a wait; the final code names its status.
int32_t after_refused_answer(dlpart *part, int *retries) {
    int status = part->http_status;
    if (dlretry_transient_status(status)) {
        return spend_retry_after_wait(part, retries, dlretry_status_code(status));
    }
    bool named = status != 0 && status != 200 && status != 206;
    return spend_retry(retries, named ? dlretry_status_code(status) : CURLE_WRITE_ERROR);
}

// The retry rules: time-outs, refused writes, broken connections and busy answers share one
// budget of three retries per worker.
int32_t after_failure(dlpart *part, CURLcode rc, int *retries) {
    printf("dlpart_launch curl_easy_perform: %s\n", curl_easy_strerror(rc));
    if (dlinfo_restart_reason(part->info) != DLINFO_RESTART_NONE) {
        return DL_E_RESTART;  // the file starts again; this attempt's bytes do not count
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        return (*retries)++ < DLPART_MAX_RETRIES ? 0 : rc;
    }
    if (rc == CURLE_WRITE_ERROR) {
        if (access(part->info->filename, F_OK) != 0) {
            return rc;
        }
        return after_refused_answer(part, retries);
    }
    if (dlretry_transient_curl(rc)) {
        return spend_retry_after_wait(part, retries, rc);
    }
    return rc;
}

// An attempt that libcurl ended cleanly without filling the range: asking again at once would
// loop against the server, so one that brought nothing or only a few bytes, or whose answer was
// refused before any body came, costs a retry like a refused write.
int32_t after_clean_end(dlpart *part, int64_t first, int *retries) {
    if (!part->dp_ready) {
        return after_failure(part, CURLE_WRITE_ERROR, retries);
    }
    const int64_t brought = part->start - first;
    if (brought >= DLPART_MIN_CLEAN_PROGRESS) {
        return 0;  // the next attempt asks for the rest
    }
    printf("dlpart_launch: the answer brought %" PRId64 " bytes of range %d from %" PRId64 "\n",
           brought, part->index, first);
    return spend_retry(retries, DL_E_NO_PROGRESS);
}

// A 206 must carry "Content-Range: bytes S-E/T" for the offset asked for, within the range:
// anything else would put bytes at the wrong place. *total is the length it names (-1: none).
bool content_range_matches(const dlpart *part, const char *block, int64_t *total) {
    const char *key = find_nocase(block, "\nContent-Range:");
    int64_t first = -1, last = -1;
    return key != nullptr &&
           parse_content_range(key + strlen("\nContent-Range:"), &first, &last, total) &&
           first == part->start && last <= part->end;
}

// The length a 200 names for the whole content; -1 when it names none.
int64_t whole_length(const char *block) {
    const char *key = find_nocase(block, "\nContent-Length:");
    int64_t length = -1;
    if (key == nullptr || !parse_int64(key + strlen("\nContent-Length:"), &length)) {
        return -1;
    }
    return length;
}

// Whether the answer names a validator other than the one the probe saw: the strong ETag when
// both have one, else the Last-Modified date when both have one.
bool validator_differs(const dlinfo *info, const char *block) {
    char value[DL_VALIDATOR_SIZE];
    if (info->etag[0] != '\0' && header_value(block, "ETag", value, sizeof(value))) {
        return strcmp(value, info->etag) != 0;
    }
    if (info->last_modified[0] != '\0' &&
        header_value(block, "Last-Modified", value, sizeof(value))) {
        return strcmp(value, info->last_modified) != 0;
    }
    return false;
}

// An answer for another file than the one the session holds parts of: the whole download
// starts again from byte 0 instead of joining old and new bytes.
bool answer_shows_change(dlpart *part, const char *block, int64_t length) {
    const char *what = nullptr;
    if (length >= 0 && length != part->info->length) {
        what = "length";
    } else if (validator_differs(part->info, block)) {
        what = "validator";
    }
    if (what == nullptr) {
        return false;
    }
    printf("remote server changed the file: its answer names another %s\n", what);
    dlinfo_request_restart(part->info, DLINFO_RESTART_CHANGED);
    part->dp_ready = 0;
    return true;
}

// 1xx answers and redirects that libcurl follows come before the final answer.
bool is_interim_block(int code, const char *block) {
    return (code >= 100 && code < 200) ||
           (code >= 300 && code < 400 && find_nocase(block, "\nLocation:") != nullptr);
}

void refuse_status(dlpart *part, int code) {
    if (dlretry_transient_status(code)) {
        printf("remote server is busy, http_response_code: %d\n", code);
    } else {
        printf(
            "remote server may not supports multithreading download, http_response_code: rc: "
            "%d\n",
            code);
    }
    part->dp_ready = 0;
}

void note_retry_after(dlpart *part, const char *block) {
    char value[DL_VALIDATOR_SIZE];
    part->retry_after_ms = header_value(block, "Retry-After", value, sizeof(value))
                               ? dlretry_parse_retry_after(value)
                               : -1;
}

// Judges a complete response header block of this attempt.
void judge_header_block(dlpart *part, const char *block) {
    int code = http_status_code(block);
    if (part->info->is_http && is_interim_block(code, block)) {
        return;
    }
    part->http_status = code;
    note_retry_after(part, block);
    if (part->info->is_http && code == 200 && part->info->nparts > 1) {
        if (!answer_shows_change(part, block, whole_length(block))) {
            printf("remote server sends the whole file for a range: no byte ranges\n");
            dlinfo_request_restart(part->info, DLINFO_RESTART_NO_RANGES);
            part->dp_ready = 0;
        }
        return;
    }
    if (!range_status_ok(part->info, code)) {
        refuse_status(part, code);
        return;
    }
    int64_t total = -1;
    if (code == 206 && !content_range_matches(part, block, &total)) {
        printf("remote server answered another range than asked for: %" PRId64 "\n", part->start);
        part->dp_ready = 0;
        return;
    }
    if ((code == 206 || code == 200) &&
        answer_shows_change(part, block, code == 206 ? total : whole_length(block))) {
        return;
    }
    // A 200 carries the whole content from byte 0: drop what lies before the range.
    part->skip = (code == 200) ? part->start : 0;
}

}  // namespace

void dltesting_set_low_speed_time(long seconds) {
    low_speed_time_override.store(seconds, std::memory_order_relaxed);
}

bool range_status_ok(const dlinfo *info, int code) {
    if (!info->is_http || info->nparts < 1) {
        return true;
    }
    if (info->nparts == 1) {
        return code == 200 || code == 206;
    }
    return code == 206;
}

dlpart *dlpart_new(dlinfo *info, int64_t first, int64_t last, int32_t index) {
    dlpart *part = static_cast<dlpart *>(calloc(1, sizeof(dlpart)));
    if (part == nullptr) {
        return nullptr;
    }
    part->curl = curl_easy_init();
    if (part->curl == nullptr) {
        liberr_info("curl_easy_init");
        dlpart_free(part);
        return nullptr;
    }
    part->buf = dlbuffer_new();
    if (part->buf == nullptr) {
        liberr_error("dlbuffer_new");
        dlpart_free(part);
        return nullptr;
    }
    part->dp_ready = 1;
    part->retry_after_ms = -1;
    part->unchecked = DLPART_PATH_CHECK;  // looked up before the first chunk
    part->index = index;
    part->info = info;
    part->start = first;
    part->end = last;
    dlpart_save_range(part);
    return part;
}

void dlpart_free(dlpart *part) {
    if (part == nullptr) {
        return;
    }
    if (part->curl != nullptr) {
        curl_easy_cleanup(part->curl);
    }
    dlbuffer_free(part->buf);
    curl_slist_free_all(part->headers);
    free(part);
}

int32_t dlpart_launch(dlpart *part, int *retries) {
    char range[RANGE_TEXT_SIZE];
    snprintf(range, sizeof(range), "%" PRId64 "-%" PRId64, part->start, part->end);
    set_transfer_options(part, range);
    const int64_t first = part->start;
    CURLcode rc = curl_easy_perform(part->curl);
    // The body bytes of the attempt's end are written; anything else left in the buffer is the
    // header lines of a block the connection lost: never content.
    int failed = part->staged ? dlpart_flush(part) : 0;
    dlbuffer_set_len(part->buf, 0);
    if (dlpart_settle(part) != 0) {
        failed = -1;
    }
    if (failed != 0 && rc == CURLE_OK) {
        rc = CURLE_WRITE_ERROR;  // a write failed after libcurl had finished
    }
    if (part->start > part->end) {
        // The range is full; a transfer stopped because the server sent more has done its work.
        return 0;
    }
    return rc == CURLE_OK ? after_clean_end(part, first, retries)
                          : after_failure(part, rc, retries);
}

int dlpart_settle(dlpart *part) {
    if (part->info->writer == nullptr) {
        return 0;  // every chunk was written in its callback
    }
    return dlwriter_settle(part->info->writer, part->index, &part->start);
}

int dlpart_save_range(dlpart *part) {
    int64_t record[2] = {static_cast<int64_t>(htole64(static_cast<uint64_t>(part->start))),
                         static_cast<int64_t>(htole64(static_cast<uint64_t>(part->end)))};
    int64_t offset = dlinfo_record_offset(part->info->length, part->index);
    // Both fields in one write: the record costs one system call per chunk.
    if (!dlinfo_write_at(part->info->fd, record, sizeof(record), offset)) {
        liberr_error("pwrite");
        return -1;
    }
    return 0;
}

namespace {

// One positional write of up to len bytes at start; the bytes written, or -1 after a report.
int64_t write_piece(dlpart *part, const char *p, uint64_t len) {
    int64_t n = dlinfo_write_piece(part->info->fd, p, len, part->start);
    if (n > 0) {
        part->start += n;
    }
    return n;
}

// Hands the staged bytes to the session's writer; the range's next offset is then the one the
// writer reports when the attempt settles.
int hand_to_writer(dlpart *part) {
    uint64_t staged = dlbuffer_len(part->buf);
    if (staged == 0) {
        return 0;
    }
    if (dlwriter_submit(part->info->writer, part->index, &part->buf, part->start) != 0) {
        dlbuffer_set_len(part->buf, 0);
        part->dp_ready = 0;
        return -1;
    }
    part->start += static_cast<int64_t>(staged);
    return 0;
}

}  // namespace

int dlpart_flush(dlpart *part) {
    part->staged = 0;
    if (part->info->writer != nullptr) {
        return hand_to_writer(part);
    }
    uint64_t remaining = dlbuffer_len(part->buf);
    const char *p = dlbuffer_data(part->buf);
    int failed = 0;
    while (remaining > 0 && failed == 0) {
        uint64_t piece = remaining < DLPART_WRITE_PIECE ? remaining : DLPART_WRITE_PIECE;
        int64_t n = write_piece(part, p, piece);
        failed = n < 0 ? -1 : 0;
        if (n > 0) {
            p += n;
            remaining -= static_cast<uint64_t>(n);
        }
        if (dlpart_save_range(part) != 0) {
            failed = -1;
        }
    }
    dlbuffer_set_len(part->buf, 0);
    if (failed != 0) {
        // Later chunks of this attempt would no longer match their place in the range.
        part->dp_ready = 0;
    }
    return failed;
}

size_t header_callback(char *line, size_t size, size_t count, void *userp) {
    dlpart *part = static_cast<dlpart *>(userp);
    size_t n = size * count;
    // Trailer lines after a body: the staged body goes out first, never mixed with them.
    if (part->staged && dlpart_flush(part) != 0) {
        return 0;
    }
    if (dlbuffer_write(part->buf, line, n) != 0) {
        return 0;
    }
    if (n != 2 || line[0] != '\r' || line[1] != '\n') {
        return n;
    }
    judge_header_block(part, dlbuffer_text(part->buf));
    dlbuffer_set_len(part->buf, 0);
    return n;
}

size_t write_callback(char *data, size_t size, size_t count, void *userp) {
    dlpart *part = static_cast<dlpart *>(userp);
    size_t n = size * count;
    if (part->unchecked >= DLPART_PATH_CHECK) {
        if (access(part->info->filename, F_OK) != 0) {
            printf("write_callback failed access: %d\n", errno);
            return 0;
        }
        part->unchecked = 0;
    }
    part->unchecked += n;
    if (!part->dp_ready || dlinfo_restart_reason(part->info) != DLINFO_RESTART_NONE) {
        printf("write_callback failed !dp->dp_ready\n");
        return 0;
    }
    uint64_t dropped = part->skip > 0 ? static_cast<uint64_t>(part->skip) : 0;
    dropped = dropped < n ? dropped : n;
    part->skip -= static_cast<int64_t>(dropped);
    uint64_t staged = part->staged ? dlbuffer_len(part->buf) : 0;
    uint64_t room = static_cast<uint64_t>(part->end - part->start + 1) - staged;
    uint64_t keep = n - dropped < room ? n - dropped : room;
    if (keep == 0) {
        return dropped == n ? n : 0;  // only bytes beyond the range: the range is full
    }
    // At most one piece is ever staged, so no more than a piece is lost when the process dies.
    if (staged + keep > DLPART_WRITE_PIECE && dlpart_flush(part) != 0) {
        return 0;
    }
    if (dlbuffer_write(part->buf, data + dropped, keep) != 0) {
        printf("write_callback failed dlbuffer_write: %d\n", errno);
        return 0;
    }
    dlinfo_add_downloaded(part->info, keep);
    part->staged = 1;
    // The session's writer takes every chunk as it comes; its queue bounds what is unwritten.
    uint64_t limit = part->info->writer != nullptr ? 1 : DLPART_WRITE_PIECE;
    if (dlbuffer_len(part->buf) >= limit && dlpart_flush(part) != 0) {
        return 0;
    }
    // Bytes beyond the range's last byte are never written; stop the transfer there.
    return dropped + keep == n ? n : 0;
}

void *dlpart_worker(void *arg) {
    dlrange *range = static_cast<dlrange *>(arg);
    dlinfo *info = range->info;
    dlpart **slot = range->slot;
    int64_t start = range->first;
    int64_t end = range->last;
    int32_t index = range->index;
    free(range);
    liberr_debug(1, "thread %d starting to download range: %ld-%ld", index,
                 static_cast<long>(start), static_cast<long>(end));
    int retries = 0;
    while (start <= end) {
        if (dlinfo_restart_reason(info) != DLINFO_RESTART_NONE) {
            dlinfo_set_status(info, DL_E_RESTART);
            return nullptr;
        }
        dlpart *part = dlpart_new(info, start, end, index);
        *slot = part;
        if (part == nullptr) {
            liberr_info("thread %d failed to download range: %ld-%ld", index,
                        static_cast<long>(start), static_cast<long>(end));
            dlinfo_set_status(info, DL_E_PART_SETUP);
            return nullptr;
        }
        int32_t rc = dlpart_launch(part, &retries);
        start = part->start;
        end = part->end;
        int64_t wait_ms = part->wait_ms;
        dlpart_free(part);
        *slot = nullptr;
        if (rc != 0) {
            dlinfo_set_status(info, rc);
            return nullptr;
        }
        if (wait_ms > 0 && start <= end) {
            dlretry_sleep(wait_ms);
        }
    }
    return nullptr;
}
