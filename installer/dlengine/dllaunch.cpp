// The launch of a session: split the content into ranges (or read them back from a resumed
// file), run one worker per incomplete range, join them and finish the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/dlengine/dlengine.h"
#include "installer/dlengine/dlinfo.h"
#include "installer/dlengine/dlpart.h"
#include "installer/dlengine/dlprobe.h"
#include "installer/dlengine/dlresume.h"
#include "installer/dlengine/dlwriter.h"
#include "installer/dlengine/liberr.h"

namespace {

// STEP_CHANGED: a partial download of another version of the file, always started again.
enum launch_step { STEP_COMPLETE, STEP_DISCARD, STEP_CHANGED, STEP_STARTED, STEP_FAILED };

struct range_record {
    int64_t next;  // next offset still to fetch
    int64_t last;  // last byte, inclusive
};

// The slot of range index, adding zeroed slots as needed; nullptr when one cannot be allocated.
dlworker *slot_at(dlinfo *info, int32_t index) {
    dlworker **link = &info->workers;
    for (int32_t i = 0;; ++i) {
        if (*link == nullptr) {
            *link = static_cast<dlworker *>(calloc(1, sizeof(dlworker)));
            if (*link == nullptr) {
                return nullptr;
            }
        }
        if (i == index) {
            return *link;
        }
        link = &(*link)->next;
    }
}

// Starts the worker of range index on [first, last]; false when it cannot be started.
bool start_worker(dlinfo *info, int32_t index, int64_t first, int64_t last) {
    dlworker *slot = slot_at(info, index);
    dlrange *range = slot != nullptr ? static_cast<dlrange *>(calloc(1, sizeof(dlrange))) : nullptr;
    if (range == nullptr) {
        return false;
    }
    *range = dlrange{info, &slot->part, first, last, index};
    if (pthread_create(&slot->thread, nullptr, dlpart_worker, range) != 0) {
        free(range);
        return false;
    }
    slot->has_thread = 1;
    return true;
}

bool read_at(int fd, void *bytes, size_t len, int64_t offset) {
    return pread(fd, bytes, len, offset) == static_cast<ssize_t>(len);
}

// The split of a fresh download: equal ranges, the last one taking the remainder.
range_record fresh_range(const dlinfo *info, int32_t index) {
    int64_t part = info->length / info->nparts;
    int64_t first = index * part;
    int64_t last = (index == info->nparts - 1) ? info->length - 1 : (index + 1) * part - 1;
    return range_record{first, last};
}

// Every record is in the file before any worker runs, so an interruption at any moment leaves
// a trailer whose ranges cover the whole content.
bool write_fresh_trailer(dlinfo *info) {
    size_t size = DL_TRAILER_RECORD_SIZE * static_cast<size_t>(info->nparts);
    int64_t *records = static_cast<int64_t *>(malloc(size));
    if (records == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < info->nparts; ++i) {
        range_record r = fresh_range(info, i);
        records[2 * i] = static_cast<int64_t>(htole64(static_cast<uint64_t>(r.next)));
        records[2 * i + 1] = static_cast<int64_t>(htole64(static_cast<uint64_t>(r.last)));
    }
    bool ok = dlinfo_write_at(info->fd, records, size, dlinfo_record_offset(info->length, 0));
    free(records);
    return ok;
}

// With several workers one thread writes for all of them (dlwriter.h). Without it (it could not
// be started) each worker writes its own bytes, as with one range.
void start_writer(dlinfo *info, const range_record *records, int32_t workers) {
    if (workers < 2) {
        return;
    }
    static_assert(sizeof(range_record) == 2 * sizeof(int64_t), "records are (next, last) pairs");
    info->writer = dlwriter_start(info->fd, info->length, info->nparts,
                                  reinterpret_cast<const int64_t *>(records));
}

void start_fresh_writer(dlinfo *info) {
    range_record *records = static_cast<range_record *>(
        calloc(static_cast<size_t>(info->nparts), sizeof(range_record)));
    if (records == nullptr) {
        return;
    }
    for (int32_t i = 0; i < info->nparts; ++i) {
        records[i] = fresh_range(info, i);
    }
    start_writer(info, records, info->nparts);
    free(records);
}

launch_step launch_fresh(dlinfo *info, int32_t *failure) {
    if (!write_fresh_trailer(info)) {
        liberr_error("pwrite");
        *failure = DL_E_CREATE;
        return STEP_FAILED;
    }
    dlresume_write(info);
    start_fresh_writer(info);
    for (int32_t i = 0; i < info->nparts; ++i) {
        range_record r = fresh_range(info, i);
        if (!start_worker(info, i, r.next, r.last)) {
            *failure = DL_E_WORKER;
            return STEP_FAILED;
        }
    }
    return STEP_STARTED;
}

// A record is consistent when it lies in the content, does not reach back into the range
// before it, and the last range ends at the content's last byte.
bool record_consistent(const dlinfo *info, int32_t index, range_record r, int64_t previous_last) {
    if (r.last < -1 || r.last >= info->length || r.next < 0 || r.next > r.last + 1) {
        return false;
    }
    if (index > 0 && r.next <= previous_last) {
        return false;
    }
    return index != info->nparts - 1 || r.last == info->length - 1;
}

// Reads the stored count and records; false when the trailer does not fit the file.
bool read_trailer(dlinfo *info, int64_t size, range_record **records) {
    int32_t count = 0;
    if (!read_at(info->fd, &count, sizeof(count), info->length)) {
        return false;
    }
    count = static_cast<int32_t>(le32toh(static_cast<uint32_t>(count)));
    if (count < 1 || size != dlinfo_record_offset(info->length, count)) {
        return false;
    }
    info->nparts = count;
    *records =
        static_cast<range_record *>(calloc(static_cast<size_t>(count), sizeof(range_record)));
    if (*records == nullptr) {
        return false;
    }
    int64_t previous_last = -1;
    for (int32_t i = 0; i < count; ++i) {
        range_record &r = (*records)[i];
        if (!read_at(info->fd, &r, sizeof(r), dlinfo_record_offset(info->length, i))) {
            return false;
        }
        r.next = static_cast<int64_t>(le64toh(static_cast<uint64_t>(r.next)));
        r.last = static_cast<int64_t>(le64toh(static_cast<uint64_t>(r.last)));
        if (!record_consistent(info, i, r, previous_last)) {
            return false;
        }
        previous_last = r.last;
    }
    return true;
}

launch_step start_resumed(dlinfo *info, const range_record *records, int32_t *failure) {
    int32_t incomplete = 0;
    for (int32_t i = 0; i < info->nparts; ++i) {
        incomplete += records[i].next != records[i].last + 1 ? 1 : 0;
    }
    start_writer(info, records, incomplete);
    int64_t remaining = 0;
    for (int32_t i = 0; i < info->nparts; ++i) {
        if (records[i].next == records[i].last + 1) {
            continue;
        }
        if (!start_worker(info, i, records[i].next, records[i].last)) {
            *failure = DL_E_WORKER;
            return STEP_FAILED;
        }
        remaining += records[i].last - records[i].next + 1;
    }
    dlinfo_add_downloaded(info, static_cast<uint64_t>(info->length - remaining));
    return STEP_STARTED;
}

// All records are checked before any worker starts: a bad one discards the whole file.
launch_step launch_resume(dlinfo *info, int32_t *failure) {
    struct stat st;
    if (fstat(info->fd, &st) != 0) {
        return STEP_DISCARD;
    }
    if (st.st_size == info->length) {
        return STEP_COMPLETE;
    }
    if (dlresume_check(info) == DLRESUME_CHANGED) {
        liberr_info(
            "%s was begun from another version of the file: downloading it again from "
            "byte 0",
            info->filename);
        return STEP_CHANGED;
    }
    int32_t caller_nparts = info->nparts;
    range_record *records = nullptr;
    launch_step step = STEP_DISCARD;
    if (read_trailer(info, st.st_size, &records)) {
        step = start_resumed(info, records, failure);
    } else {
        info->nparts = caller_nparts;
        info->flags |= DLINFO_FLAG_DISCARD;
    }
    free(records);
    return step;
}

// Removes an unusable target and creates it anew; 0 or the session's result code.
int32_t discard_target(dlinfo *info) {
    info->flags = static_cast<uint8_t>(info->flags & ~(DLINFO_FLAG_RESUME | DLINFO_FLAG_DISCARD));
    if (close(info->fd) != 0) {
        liberr_error("close");
    }
    info->fd = -1;
    dlresume_remove(info);
    if (remove(info->filename) != 0) {
        // Reopening would give the same unusable file again.
        liberr_error("remove");
        return DL_E_CREATE;
    }
    int32_t code = DL_E_UNSET;
    return dlinfo_open_file(info, &code) < 0 ? code : 0;
}

// The next launch splits afresh, possibly into fewer ranges: the old slots go.
void free_worker_slots(dlinfo *info) {
    dlworker *slot = info->workers;
    while (slot != nullptr) {
        dlworker *next = slot->next;
        free(slot);
        slot = next;
    }
    info->workers = nullptr;
}

void join_workers(dlinfo *info) {
    for (dlworker *slot = info->workers; slot != nullptr; slot = slot->next) {
        if (slot->has_thread && pthread_join(slot->thread, nullptr) != 0) {
            printf("pthread_join fail\n");
        }
        slot->has_thread = 0;
    }
}

int32_t finish_file(dlinfo *info) {
    int32_t status = info->status;  // the workers are joined: no other thread writes it now
    if (status != 0) {
        printf("\n");
        return status;
    }
    struct stat st;
    if (fstat(info->fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= info->total &&
        ftruncate(info->fd, info->length) != 0) {
        return DL_E_TRUNCATE;
    }
    dlresume_remove(info);
    printf("\n");
    return 0;
}

// Prepares a download that starts again from byte 0 after the workers stopped for reason;
// 0, or the session's result code when it cannot start again.
int32_t prepare_restart(dlinfo *info, int32_t reason) {
    if (reason == DLINFO_RESTART_NO_RANGES) {
        liberr_info("the server sends no byte ranges: downloading with one range from byte 0");
        info->nparts = 1;
    } else {
        if (info->restarts >= DLINFO_MAX_RESTARTS) {
            return DL_E_CHANGED;
        }
        liberr_info("the file changed on the server: downloading it again from byte 0");
        // The new file may have another length or name its validators otherwise.
        info->length = 0;
        info->etag[0] = '\0';
        info->last_modified[0] = '\0';
        int32_t code = dlinfo_probe(info);
        if (code != 0) {
            return code;
        }
        if (info->ranges_refused) {
            info->nparts = 1;  // the new file comes from a server without ranges
        }
    }
    ++info->restarts;
    __atomic_store_n(&info->restart, DLINFO_RESTART_NONE, __ATOMIC_SEQ_CST);
    pthread_mutex_lock(&info->lock);
    info->downloaded = 0;
    info->total = static_cast<uint64_t>(info->length);
    pthread_mutex_unlock(&info->lock);
    return 0;
}

}  // namespace

int32_t dlinfo_launch(dlinfo *info) {
    for (;;) {
        dlinfo_set_status(info, 0);
        int32_t failure = 0;
        launch_step step = (info->flags & DLINFO_FLAG_RESUME) ? launch_resume(info, &failure)
                                                              : launch_fresh(info, &failure);
        if ((step == STEP_COMPLETE || step == STEP_DISCARD) && (info->flags & DLINFO_FLAG_NAMED)) {
            // Not a partial download of this content: someone's file under the server's name.
            liberr_info("%s exists and is not a partial download of this file: left as it is",
                        info->filename);
            return DL_E_EXISTS;
        }
        if (step == STEP_COMPLETE) {
            return 0;
        }
        if (step == STEP_DISCARD || step == STEP_CHANGED) {
            int32_t code = discard_target(info);
            if (code != 0) {
                return code;
            }
            continue;
        }
        join_workers(info);
        dlwriter_stop(info->writer);  // every worker settled its writes before it ended
        info->writer = nullptr;
        if (step == STEP_FAILED) {
            // No further workers were started; those that run were joined.
            return failure;
        }
        int32_t reason = dlinfo_restart_reason(info);
        if (reason == DLINFO_RESTART_NONE) {
            return finish_file(info);
        }
        int32_t code = prepare_restart(info, reason);
        if (code == 0) {
            code = discard_target(info);
        }
        if (code != 0) {
            return code;
        }
        free_worker_slots(info);
    }
}
