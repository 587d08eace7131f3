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
#include "installer/dlengine/dlprobe.h"
#include "installer/dlengine/dltesting.h"
#include "installer/dlengine/dltext.h"
#include "installer/dlengine/dlwriter.h"
#include "installer/dlengine/liberr.h"

namespace {

constexpr size_t RANGE_TEXT_SIZE = 48;  // two int64 in decimal, a dash and a NUL

std::atomic<long> low_speed_time_override{0};

long low_speed_time(void) {
    long seconds = low_speed_time_override.load(std::memory_order_relaxed);
    return seconds > 0 ? seconds : DLPART_LOW_SPEED_TIME_S;
}

void set_transfer_options(dlpart *part, const char *range) {
    CURL *curl = part->curl;
    curl_easy_setopt(curl, CURLOPT_RANGE, range);
    curl_easy_setopt(curl, CURLOPT_URL, part->info->url);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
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
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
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

// The retry rules: time-outs and refused writes share one budget of three retries.
int32_t after_failure(dlpart *part, CURLcode rc, int *retries) {
    printf("dlpart_launch curl_easy_perform: %s", curl_easy_strerror(rc));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        return (*retries)++ < DLPART_MAX_RETRIES ? 0 : rc;
    }
    if (rc == CURLE_WRITE_ERROR) {
        if (access(part->info->filename, F_OK) != 0) {
            return rc;
        }
        return spend_retry(retries, rc);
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
    printf("dlpart_launch: the answer brought %" PRId64 " bytes of range %d from %" PRId64, brought,
           part->index, first);
    return spend_retry(retries, DL_E_NO_PROGRESS);
}

// A 206 must carry "Content-Range: bytes S-E/T" for the offset asked for, within the range, of
// content as long as the session's: anything else would splice other bytes into the file.
bool content_range_matches(const dlpart *part, const char *block) {
    const char *key = find_nocase(block, "\nContent-Range:");
    int64_t first = -1, last = -1, total = -1;
    return key != nullptr &&
           parse_content_range(key + strlen("\nContent-Range:"), &first, &last, &total) &&
           first == part->start && last <= part->end && total == part->info->length;
}

// A 200 carries the whole content; when it says how long that is, it must be the session's
// length (a changed file would otherwise be spliced onto the old one).
bool whole_length_matches(const dlpart *part, const char *block) {
    const char *key = find_nocase(block, "\nContent-Length:");
    int64_t length = -1;
    return key == nullptr || (parse_int64(key + strlen("\nContent-Length:"), &length) &&
                              length == part->info->length);
}

// Judges a complete response header block of this attempt.
void judge_header_block(dlpart *part, const char *block) {
    int code = http_status_code(block);
    if (!range_status_ok(part->info, code)) {
        printf("remote server may not supports multithreading download, http_response_code: rc: %d",
               code);
        part->dp_ready = 0;
        return;
    }
    if (code == 206 && !content_range_matches(part, block)) {
        printf("remote server answered another range than asked for: %" PRId64, part->start);
        part->dp_ready = 0;
        return;
    }
    if (code == 200 && !whole_length_matches(part, block)) {
        printf("remote server answered with a content of another length");
        part->dp_ready = 0;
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
            printf("write_callback failed access: %d", errno);
            return 0;
        }
        part->unchecked = 0;
    }
    part->unchecked += n;
    if (!part->dp_ready) {
        printf("write_callback failed !dp->dp_ready");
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
        printf("write_callback failed dlbuffer_write: %d", errno);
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
        dlpart_free(part);
        *slot = nullptr;
        if (rc != 0) {
            dlinfo_set_status(info, rc);
            return nullptr;
        }
    }
    return nullptr;
}
