// The session record the download session and its range workers share, the worker slots, the
// start record of a worker thread, and the session's own operations.
//
// Layout of an incomplete target file (little-endian integers):
//   [0, length)                    content; bytes not yet fetched read as zero (sparse)
//   length                         int32 number of ranges N
//   length + 4 + 16*i              int64 next offset still to fetch of range i
//   length + 12 + 16*i             int64 last byte of range i (inclusive)
// so an incomplete file is exactly length + 4 + 16*N bytes; a complete one is length bytes.
#ifndef HOIST_INSTALLER_DLENGINE_DLINFO_H
#define HOIST_INSTALLER_DLENGINE_DLINFO_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "installer/dlengine/dlbuffer.h"

constexpr size_t DL_URL_SIZE = 4096;            // url field: at most 4095 bytes and a NUL
constexpr size_t DL_FILENAME_SIZE = 256;        // filename field: at most 255 bytes and a NUL
constexpr int64_t DL_TRAILER_COUNT_SIZE = 4;    // the int32 number of ranges
constexpr int64_t DL_TRAILER_RECORD_SIZE = 16;  // int64 next offset + int64 last byte
constexpr size_t DL_VALIDATOR_SIZE = 256;       // an ETag or a Last-Modified value and a NUL

constexpr uint8_t DLINFO_FLAG_RESUME = 1u << 0;   // the target existed when it was opened
constexpr uint8_t DLINFO_FLAG_DISCARD = 1u << 1;  // the existing target is unusable
// The caller gave no path: the name came from the server or the URL, and an existing file of
// that name that is not a partial download of this content is never replaced.
constexpr uint8_t DLINFO_FLAG_NAMED = 1u << 2;

struct dlpart;
struct dlwriter;

// One worker slot per range, kept for joining; freed with the session.
struct dlworker {
    pthread_t thread;  // valid only when has_thread is set
    int has_thread;    // 0 when the range needed no worker (or its thread was not created)
    dlpart *part;      // the worker's current attempt, published by the worker
    dlworker *next;    // next slot in range order
};

// One download session.
struct dlinfo {
    int32_t status;                   // result of the workers; 0 at launch, a failing worker's code
    char url[DL_URL_SIZE];            // the caller's URL
    char filename[DL_FILENAME_SIZE];  // the target path: the caller's or a name from the probe
    int64_t length;                   // content length in bytes, from the probe
    int32_t fd;                       // read-write descriptor of the target; -1 while none
    int32_t nparts;                   // ranges: the caller's, or the count stored in a resumed file
    uint64_t total;                   // copy of length once the target is open; progress base
    uint64_t downloaded;              // bytes received, including those a resumed file held
    int32_t is_http;                  // http, https or no scheme (bool)
    uint8_t flags;                    // DLINFO_FLAG_RESUME, _DISCARD, _NAMED
    pthread_mutex_t lock;             // guards downloaded and status
    dlworker *workers;                // one slot per range
    dlbuffer *meta;                   // header lines collected by the probe
    dlwriter *writer;                 // writes for all workers when several run; else nullptr
    // What the probe learnt beside length and name; written by the caller's thread before any
    // worker starts, only read by the workers.
    char etag[DL_VALIDATOR_SIZE];           // strong ETag of the content, empty when none
    char last_modified[DL_VALIDATOR_SIZE];  // Last-Modified of the content, empty when none
    int32_t http_status;                    // status of the probe's last answer; 0 when none
    int64_t retry_after_ms;                 // the probe's last Retry-After; -1 when none
    int32_t ranges_refused;                 // the probe's ranged request got the whole content
    int32_t probe_ranged;                   // the probe under way asked for a range
    // Why the workers stopped for the launcher to start the file again (DLINFO_RESTART_...);
    // set by any worker, read by the workers and, after the join, by the launcher, with
    // __atomic operations.
    int32_t restart;
    int32_t restarts;  // restarts so far; the caller's thread only
};

// Reasons to start a download again from byte 0.
constexpr int32_t DLINFO_RESTART_NONE = 0;
constexpr int32_t DLINFO_RESTART_CHANGED = 1;    // an answer showed another file
constexpr int32_t DLINFO_RESTART_NO_RANGES = 2;  // the server answers ranges with the whole file
// Restarts of a session for a changed file before it gives up.
constexpr int32_t DLINFO_MAX_RESTARTS = 2;

// Asks the launcher to start the file again for reason; the first reason stands.
void dlinfo_request_restart(dlinfo *info, int32_t reason);
int32_t dlinfo_restart_reason(const dlinfo *info);

// The start record handed to a worker thread; the worker frees it as its first act.
struct dlrange {
    dlinfo *info;   // the session; not owned
    dlpart **slot;  // where the worker publishes its current part
    int64_t first;  // first byte to fetch
    int64_t last;   // last byte to fetch, inclusive (first - 1 for an empty range)
    int32_t index;  // range index: selects the trailer record
};

// Offset of range index's trailer record in a file whose content is length bytes.
int64_t dlinfo_record_offset(int64_t length, int32_t index);

// Writes all len bytes at offset (again after an interruption or a partial write). False after
// a failure or a write of nothing, so a failing write is never repeated without end.
bool dlinfo_write_at(int fd, const void *bytes, size_t len, int64_t offset);

// One positional write of up to len bytes at offset (again after an interruption): the bytes
// written, or -1 after an error report when the write failed or wrote nothing.
int64_t dlinfo_write_piece(int fd, const char *bytes, uint64_t len, int64_t offset);

// Probes url and opens the target. Returns the session, or nullptr with *code set.
dlinfo *dlinfo_init(const char *url, const char *filename, int32_t nparts, int32_t *code);

// Creates or reopens the target. Returns the descriptor (also stored in fd), or -1 with *code.
int dlinfo_open_file(dlinfo *info, int32_t *code);

// Splits or resumes, runs the workers, joins them and finishes the file.
int32_t dlinfo_launch(dlinfo *info);

// Releases everything the session holds; only after dlinfo_launch has returned. nullptr: nothing.
void dlinfo_free(dlinfo *info);

// Adds n received bytes to downloaded, under lock.
void dlinfo_add_downloaded(dlinfo *info, uint64_t n);

// Stores a worker's final code in status, under lock.
void dlinfo_set_status(dlinfo *info, int32_t code);

// downloaded and total, read together under lock.
void dlinfo_progress_bytes(dlinfo *info, uint64_t *downloaded, uint64_t *total);

// downloaded / total * 100, read under lock; 0.0 when total is 0.
double dlinfo_progress(dlinfo *info);

#endif
