// The download engine's public interface: one URL fetched into one local file, split into byte
// ranges that worker threads fetch in parallel. An interrupted download leaves a resumable file
// that the next session on the same path picks up. One session at a time per process.
//
// Calling order: dl_download (blocks) -> any number of dl_progress from other threads, during
// and after -> dl_release. The caller stops polling dl_progress before it calls dl_release.
#ifndef HOIST_INSTALLER_DLENGINE_DLENGINE_H
#define HOIST_INSTALLER_DLENGINE_DLENGINE_H

#include <cstdint>

// Result codes of dl_download: 0, the engine's own negative codes below, or a positive libcurl
// result code (of a probe, its length query, or the last attempt of a worker that gave up).
enum dl_result : int32_t {
    DL_OK = 0,                     // the complete file lies at the target path
    DL_E_UNSET = -1,               // preset code; never returned by a finished call
    DL_E_SESSION_ALLOC = -1001,    // the session cannot be allocated
    DL_E_META_ALLOC = -1002,       // the probe buffer cannot be allocated
    DL_E_PROBE_HANDLE = -1005,     // the transfer handle of the second probe cannot be created
    DL_E_PROBE_NO_ANSWER = -1006,  // the second probe gave no file name or no positive length
    DL_E_CREATE = -1007,           // the target cannot be created (or its trailer not written)
    DL_E_OPEN = -1008,             // the existing target cannot be opened
    DL_E_EXISTS = -1009,           // a file of the server's name exists and is not resumable
    DL_E_WORKER = -1012,           // a worker slot, start record or thread cannot be created
    DL_E_TRUNCATE = -1013,         // the complete file cannot be cut to its length
    DL_E_PART_SETUP = -1021,       // a worker cannot set up a transfer
    DL_E_NO_PROGRESS = -1022,      // the answers kept ending with few or no bytes of a range
    DL_E_CHANGED = -1023,          // the file kept changing on the server during the download
    DL_E_RESTART = -1024,          // a worker stopped for the file to be started again; internal
    DL_E_URL_INVALID = -1031,      // no URL, or a URL longer than 4095 bytes
    DL_E_PATH_TOO_LONG = -1032,    // a target path longer than 255 bytes
    DL_E_NPARTS_INVALID = -1033,   // fewer than one range asked for
    // The server's answer ended the download with an HTTP status: the code is -1000 - status
    // (-1404 for 404, -1503 for 503), from -1100 to -1599.
    DL_E_HTTP_STATUS = -1000,
};

// The HTTP status a result code names, or 0 when it names none.
int dl_result_http_status(int32_t code);

// Fetches url into filename with nparts ranges and blocks until the session has finished.
// url: NUL-terminated UTF-8, at most 4095 bytes. filename: the target path (at most 255
// bytes), or nullptr to take the name the server or the URL gives (relative to the current
// directory). nparts: at least 1; a resumed file keeps the number of ranges it was started with.
// Returns a dl_result or a positive libcurl code. The session stays published for dl_progress
// until dl_release.
int32_t dl_download(const char *url, const char *filename, int32_t nparts);

// Percentage (0.0 to 100.0) of the published session's bytes received so far, counting what a
// resumed file already held; 0.0 with no session or an unknown total. Safe from any thread.
double dl_progress(void);

// Bytes of the published session received so far (counting what a resumed file already held)
// and its total; both 0 with no session. Safe from any thread.
void dl_progress_bytes(uint64_t *downloaded, uint64_t *total);

// Frees the published session, if any, and withdraws it from dl_progress. Call it after
// dl_download has returned and progress polling has stopped; the file stays on disk.
void dl_release(void);

// Whether path holds a partial download a later dl_download can resume: its validator record
// lies beside it and the file is exactly as long as the content the record names plus a
// trailer of at least one range. Whether the server still serves the same file is judged by
// that later session, which starts again from byte 0 when it does not.
bool dl_partial_resumable(const char *path);

// A short English text for a result code of dl_download; libcurl's text for positive codes.
// The text is static and never freed.
const char *dl_result_text(int32_t code);

#endif
