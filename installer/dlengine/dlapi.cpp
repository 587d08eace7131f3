// The engine's entry points and the published session that the progress reader polls.
#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "installer/dlengine/dlengine.h"
#include "installer/dlengine/dlinfo.h"
#include "installer/dlengine/dlresume.h"
#include "installer/dlengine/liberr.h"

namespace {

// The session published from the end of its creation until dl_release.
std::atomic<dlinfo *> dl_current{nullptr};

// Pairs a result code with static text, so dl_result_text can return the pointer without giving
// the caller anything to free.
struct result_meaning {
    int32_t code;
    const char *text;
};

const result_meaning RESULT_MEANINGS[] = {
    {DL_OK, "the complete file lies at the target path"},
    {DL_E_UNSET, "the download did not run"},
    {DL_E_SESSION_ALLOC, "the session cannot be allocated"},
    {DL_E_META_ALLOC, "the probe buffer cannot be allocated"},
    {DL_E_PROBE_HANDLE, "the transfer handle for the second probe cannot be created"},
    {DL_E_PROBE_NO_ANSWER, "the server named no file name or no positive length"},
    {DL_E_CREATE, "the target cannot be created"},
    {DL_E_OPEN, "the existing target cannot be opened"},
    {DL_E_EXISTS,
     "a file of the name the server gives exists and is not a partial download of this file; "
     "it is left as it is (name a target path to download anyway)"},
    {DL_E_WORKER, "a worker slot, a worker's start record or a worker thread cannot be created"},
    {DL_E_TRUNCATE, "the complete file cannot be cut to its length"},
    {DL_E_PART_SETUP, "a worker cannot set up a transfer"},
    {DL_E_NO_PROGRESS,
     "the server's answers ended again and again with few or no bytes of the range"},
    {DL_E_CHANGED, "the file kept changing on the server while it was downloaded"},
    {DL_E_RESTART, "the download was to start again from its first byte"},
    {DL_E_URL_INVALID, "the URL is missing or longer than 4095 bytes"},
    {DL_E_PATH_TOO_LONG, "the target path is longer than 255 bytes"},
    {DL_E_NPARTS_INVALID, "the number of ranges is below 1"},
};

}  // namespace

// Creates the session, publishes it and then runs it on the calling thread. When creation fails,
// the null session is still exchanged in, so an earlier session is withdrawn and freed and
// dl_progress goes back to 0.0.
int32_t dl_download(const char *url, const char *filename, int32_t nparts) {
    int32_t code = DL_E_UNSET;
    dlinfo *info = dlinfo_init(url, filename, nparts, &code);
    // Publishing comes before the launch because dlinfo_launch blocks: other threads could not
    // follow the download otherwise.
    dlinfo *previous = dl_current.exchange(info);
    // One session at a time: a session the caller never released is released here.
    dlinfo_free(previous);
    if (info == nullptr) {
        // A missing URL is one of the refusals that lead here, and %s needs a string.
        liberr_info("failed to download from url: %s", url != nullptr ? url : "");
        return code;
    }
    // The session stays published even when the launch fails, until dl_release or the next
    // dl_download frees it.
    return dlinfo_launch(info);
}

double dl_progress(void) {
    dlinfo *info = dl_current.load();
    return info == nullptr ? 0.0 : dlinfo_progress(info);
}

void dl_progress_bytes(uint64_t *downloaded, uint64_t *total) {
    dlinfo *info = dl_current.load();
    *downloaded = 0;
    *total = 0;
    if (info != nullptr) {
        dlinfo_progress_bytes(info, downloaded, total);
    }
}

// The exchange takes the pointer out in one step, so a second call finds nullptr and frees
// nothing.
void dl_release(void) {
    dlinfo_free(dl_current.exchange(nullptr));
}

bool dl_partial_resumable(const char *path) {
    int64_t length = dlresume_recorded_length(path);
    int fd = length > 0 ? open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
    if (fd < 0) {
        return false;
    }
    struct stat st;
    uint32_t count = 0;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              pread(fd, &count, sizeof(count), length) == static_cast<ssize_t>(sizeof(count));
    close(fd);
    count = le32toh(count);
    return ok && count >= 1 && count <= INT32_MAX &&
           st.st_size == dlinfo_record_offset(length, static_cast<int32_t>(count));
}

int dl_result_http_status(int32_t code) {
    int status = DL_E_HTTP_STATUS - code;
    return (status >= 100 && status <= 599) ? status : 0;
}

const char *dl_result_text(int32_t code) {
    if (dl_result_http_status(code) != 0) {
        return "the server answered with an HTTP error status";
    }
    if (code > 0) {
        return curl_easy_strerror(static_cast<CURLcode>(code));
    }
    for (const result_meaning &m : RESULT_MEANINGS) {
        if (m.code == code) {
            return m.text;
        }
    }
    return "unknown result code";
}
