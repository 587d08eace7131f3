// Session creation, the target file, the session's counters and its release.
#include "installer/dlengine/dlinfo.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "installer/dlengine/dlengine.h"
#include "installer/dlengine/dlpart.h"
#include "installer/dlengine/dlprobe.h"
#include "installer/dlengine/dltext.h"
#include "installer/dlengine/liberr.h"

namespace {

// Refuses what the fixed-size fields cannot hold, rather than cutting it into another URL or
// path.
int32_t check_arguments(const char *url, const char *filename, int32_t nparts) {
    // The scan stops at the field size: 4095 bytes and a NUL fit, while a result of 4096 means no
    // NUL was found within the field.
    if (url == nullptr || strnlen(url, DL_URL_SIZE) >= DL_URL_SIZE) {
        return DL_E_URL_INVALID;
    }
    if (filename != nullptr && strnlen(filename, DL_FILENAME_SIZE) >= DL_FILENAME_SIZE) {
        return DL_E_PATH_TOO_LONG;
    }
    return nparts < 1 ? DL_E_NPARTS_INVALID : 0;
}

// Writes all of len bytes at offset, again after an interruption or a partial write. False on
// any other failure or when nothing can be written, so a failing write is never repeated
// without end.
bool write_fully(int fd, const void *bytes, size_t len, int64_t offset) {
    const char *p = static_cast<const char *>(bytes);
    while (len > 0) {
        ssize_t n = pwrite(fd, p, len, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

// With length 1000, record 2 starts at 1000 + 4 + 32 = 1036. Passing the number of ranges as index
// gives the size of the whole incomplete file, which the resume check compares with the real size.
int64_t dlinfo_record_offset(int64_t length, int32_t index) {
    return length + DL_TRAILER_COUNT_SIZE + DL_TRAILER_RECORD_SIZE * index;
}

bool dlinfo_write_at(int fd, const void *bytes, size_t len, int64_t offset) {
    return write_fully(fd, bytes, len, offset);
}

// A partial write is returned, not completed here, so the caller can advance its offset and save
// its progress after each piece.
int64_t dlinfo_write_piece(int fd, const char *bytes, uint64_t len, int64_t offset) {
    for (;;) {
        ssize_t n = pwrite(fd, bytes, len, offset);
        if (n > 0) {
            return n;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            errno = 0;  // a write of nothing sets no error number
        }
        liberr_error(n == 0 ? "pwrite end-of-file" : "pwrite");
        return -1;
    }
}

dlinfo *dlinfo_init(const char *url, const char *filename, int32_t nparts, int32_t *code) {
    int32_t refused = check_arguments(url, filename, nparts);
    if (refused != 0) {
        *code = refused;
        return nullptr;
    }
    dlinfo *info = static_cast<dlinfo *>(calloc(1, sizeof(dlinfo)));
    if (info == nullptr) {
        *code = DL_E_SESSION_ALLOC;
        return nullptr;
    }
    info->fd = -1;
    info->retry_after_ms = -1;
    curl_global_init(CURL_GLOBAL_ALL);
    pthread_mutex_init(&info->lock, nullptr);
    info->meta = dlbuffer_new();
    if (info->meta == nullptr) {
        liberr_error("dlbuffer_new");
        *code = DL_E_META_ALLOC;
        dlinfo_free(info);
        return nullptr;
    }
    memcpy(info->url, url, strlen(url) + 1);
    if (filename != nullptr) {
        memcpy(info->filename, filename, strlen(filename) + 1);
    } else {
        info->flags |= DLINFO_FLAG_NAMED;
    }
    info->is_http = url_is_http(info->url) ? 1 : 0;
    info->nparts = nparts;
    int32_t probed = dlinfo_probe(info);
    if (probed == 0 && info->ranges_refused && info->nparts > 1) {
        liberr_info("the server sends no byte ranges: downloading with one range from byte 0");
        info->nparts = 1;
    }
    if (probed != 0 || dlinfo_open_file(info, &probed) < 0) {
        *code = probed;
        dlinfo_free(info);
        return nullptr;
    }
    info->total = static_cast<uint64_t>(info->length);
    liberr_debug(1, "filename=%s, length=%ld\n", info->filename, static_cast<long>(info->length));
    return info;
}

int dlinfo_open_file(dlinfo *info, int32_t *code) {
    // O_EXCL joins the existence test and the creation in one step, so success means the file is
    // new.
    int fd = open(info->filename, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The count at offset length extends the file sparsely and starts the trailer.
        uint32_t count = htole32(static_cast<uint32_t>(info->nparts));
        if (!write_fully(fd, &count, sizeof(count), info->length)) {
            liberr_error("pwrite");
            close(fd);
            // Without the removal, the next session would meet a file without a usable trailer.
            unlink(info->filename);
            *code = DL_E_CREATE;
            return -1;
        }
        info->fd = fd;
        return fd;
    }
    if (errno != EEXIST) {
        *code = DL_E_CREATE;
        return -1;
    }
    // A link planted under a name the server chose must not lead the writes elsewhere.
    int nofollow = (info->flags & DLINFO_FLAG_NAMED) ? O_NOFOLLOW : 0;
    fd = open(info->filename, O_CREAT | O_RDWR | O_CLOEXEC | nofollow, 0600);
    // ELOOP with O_NOFOLLOW means the name itself is a link, which counts as an existing file that
    // must be left alone.
    if (fd < 0) {
        *code = (errno == ELOOP && nofollow != 0) ? DL_E_EXISTS : DL_E_OPEN;
        return -1;
    }
    // This records only that the file existed; dlinfo_launch later decides whether its content can
    // be resumed.
    info->flags |= DLINFO_FLAG_RESUME;
    info->fd = fd;
    return fd;
}

// Also accepts a session that failed during creation, with no buffer, descriptor or slots. Workers
// must be joined first, since they use the lock, the descriptor and the slots freed here.
void dlinfo_free(dlinfo *info) {
    if (info == nullptr) {
        return;
    }
    curl_global_cleanup();
    pthread_mutex_destroy(&info->lock);
    dlbuffer_free(info->meta);
    if (info->fd >= 0 && close(info->fd) != 0) {
        liberr_error("close");
    }
    dlworker *slot = info->workers;
    while (slot != nullptr) {
        // The link is read before its slot is freed.
        dlworker *next = slot->next;
        free(slot);
        slot = next;
    }
    free(info);
}

void dlinfo_request_restart(dlinfo *info, int32_t reason) {
    int32_t none = DLINFO_RESTART_NONE;
    __atomic_compare_exchange_n(&info->restart, &none, reason, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
}

int32_t dlinfo_restart_reason(const dlinfo *info) {
    return __atomic_load_n(&info->restart, __ATOMIC_SEQ_CST);
}

void dlinfo_add_downloaded(dlinfo *info, uint64_t n) {
    pthread_mutex_lock(&info->lock);
    info->downloaded += n;
    pthread_mutex_unlock(&info->lock);
}

// Workers call this only with a failure, so one that succeeds cannot hide another's error; if
// several fail, the last code stored remains.
void dlinfo_set_status(dlinfo *info, int32_t code) {
    pthread_mutex_lock(&info->lock);
    info->status = code;
    pthread_mutex_unlock(&info->lock);
}

void dlinfo_progress_bytes(dlinfo *info, uint64_t *downloaded, uint64_t *total) {
    pthread_mutex_lock(&info->lock);
    *downloaded = info->downloaded;
    *total = info->total;
    pthread_mutex_unlock(&info->lock);
}

double dlinfo_progress(dlinfo *info) {
    // Both values are copied under the lock and divided after it, so polling holds up the workers
    // only briefly. 250 of 1000 bytes gives 25.0.
    pthread_mutex_lock(&info->lock);
    uint64_t downloaded = info->downloaded;
    uint64_t total = info->total;
    pthread_mutex_unlock(&info->lock);
    return total == 0 ? 0.0 : static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
}
