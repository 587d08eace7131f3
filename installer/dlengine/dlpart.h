// Range workers: one thread per incomplete range fetches it with HTTP range requests and writes
// what arrives into the target at its offsets, recording its progress in the trailer; with
// several ranges the session's writer (dlwriter.h) does the writing for all of them.
#ifndef HOIST_INSTALLER_DLENGINE_DLPART_H
#define HOIST_INSTALLER_DLENGINE_DLPART_H

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

#include "installer/dlengine/dlbuffer.h"

struct dlinfo;

// Retries per worker, shared by time-outs, refused writes, broken connections and busy answers.
constexpr int DLPART_MAX_RETRIES = 3;
// An attempt ends when it stays below the limit for the time (shipped: 1 byte/s for 20 s).
constexpr long DLPART_LOW_SPEED_TIME_S = 20;
constexpr long DLPART_LOW_SPEED_LIMIT = 1;
constexpr long DLPART_CONNECT_TIMEOUT_S = 10;
// libcurl's receive buffer: fewer, larger chunks than its 16 KiB default cost fewer calls.
constexpr long DLPART_RECEIVE_BUFFER = 131072;
// Body bytes are staged until this many have arrived (libcurl hands them over 16 KiB at a time)
// and written in pieces of at most this size, each followed by the trailer record: an
// interrupted process leaves at most one piece per range written but not recorded, which the
// next session fetches again. Bytes staged but not written are simply missing from the file.
constexpr uint64_t DLPART_WRITE_PIECE = 65536;
// The target path is looked up again after this many body bytes (and before the first): a
// lookup per 16 KiB chunk cost a tenth of the download's CPU with eight ranges.
constexpr uint64_t DLPART_PATH_CHECK = 65536;
// An attempt that ends cleanly with its range still open and fewer body bytes than this costs a
// retry: a server handing out a few bytes per answer would otherwise be asked about once per
// few bytes of the file.
constexpr int64_t DLPART_MIN_CLEAN_PROGRESS = 65536;

// One transfer attempt over what is left of a range.
struct dlpart {
    CURL *curl;           // owned easy handle
    int64_t start;        // next byte offset to write; advances by every byte written (with the
                          // session's writer: by every byte handed over, set back when it settles)
    int64_t end;          // last byte of the range, inclusive
    int32_t index;        // range index: selects the trailer record, printed in messages
    int32_t dp_ready;     // 1 when created; 0 once a header block or a write was refused
    int64_t skip;         // body bytes to drop first: a whole-file 200 answer starts at byte 0
    int32_t staged;       // 1 while buf holds body bytes (not header lines) still to be written
    uint64_t unchecked;   // body bytes since the target path was last seen to exist
    dlbuffer *buf;        // owned; collects a header block, then stages up to a piece of body
    dlinfo *info;         // the session; not owned
    curl_slist *headers;  // owned; the If-Range field when the session knows a validator
    int32_t http_status;  // status of the attempt's final answer; 0 before one arrived
    int64_t retry_after_ms;  // that answer's Retry-After in milliseconds; -1 when none
    int64_t wait_ms;         // how long the worker waits before its next attempt
};

// Thread body; arg is a dlrange, freed by the worker. The outcome is the session's status.
void *dlpart_worker(void *arg);

// A new attempt on [first, last] with its trailer record written, or nullptr.
dlpart *dlpart_new(dlinfo *info, int64_t first, int64_t last, int32_t index);

// One attempt. 0 when the worker goes on with what is left of its range, else its final code;
// retries is the worker's counter, updated in place.
int32_t dlpart_launch(dlpart *part, int *retries);

// Cleans up the easy handle, the buffer and the part; nullptr: nothing.
void dlpart_free(dlpart *part);

// Writes the part's trailer record; 0, or -1 after an error report.
int dlpart_save_range(dlpart *part);

// Writes the staged body bytes at start, recording the trailer after every piece, or hands them
// to the session's writer and advances start past them; 0, or -1 when a write failed (or, with
// the writer, one of an earlier chunk of this attempt).
int dlpart_flush(dlpart *part);

// Waits until the attempt's bytes are written and sets start to the range's next offset as
// written; 0, or -1 when a write failed. Nothing to wait for without the writer.
int dlpart_settle(dlpart *part);

// libcurl's consumers of header lines and body data.
size_t header_callback(char *line, size_t size, size_t count, void *userp);
size_t write_callback(char *data, size_t size, size_t count, void *userp);

// Whether a response status is acceptable for a range request of this session.
bool range_status_ok(const dlinfo *info, int code);

#endif
