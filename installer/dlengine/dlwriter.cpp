#include "installer/dlengine/dlwriter.h"

#include <endian.h>
#include <pthread.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "installer/dlengine/dlinfo.h"
#include "installer/dlengine/dlpart.h"
#include "installer/dlengine/liberr.h"

namespace {

// Chunks a range can have handed over and not yet written, so its worker goes on receiving
// while the writer serves the other ranges, and sleeps seldom: with 8 ranges (1 GiB, tmpfs, a
// loaded machine) a queue of 3 took 1.25 s and 1.77 s of CPU, 8 took 0.93 s and 1.52 s. libcurl
// hands body bytes over 16 KiB at a time, so a killed process leaves at most 8 x 16 KiB of a
// range handed over and unwritten (missing from the file, fetched as missing) and at most one
// piece (64 KiB) written but not recorded (fetched again although the file holds it).
constexpr uint32_t QUEUE_DEPTH = 8;

// A chunk handed over: its bytes, how many are written, where the next one goes.
struct writer_chunk {
    dlbuffer *buf;  // owned; the bytes, or an empty buffer a submit takes in exchange
    uint64_t done;
    int64_t offset;
};

// What the writer holds for one range. A chunk belongs to the writer thread from its submit
// until it is counted in completed, and to the range's worker otherwise; the counters hand it
// over. written belongs to the writer and is read once all are completed.
//
// Nobody polls and nobody takes a lock while the other side keeps up: a side about to sleep
// announces it (waiting, or the writer's sleeping) and then looks at the counters once more; the
// other side moves a counter and then looks at the announcement, and only when it is set takes
// the sleeper's lock to wake it. Sequentially consistent order on both makes one of the two see
// the other, so no wake-up is lost.
struct writer_slot {
    writer_chunk chunks[QUEUE_DEPTH];
    int64_t written;                  // the range's next offset as written
    std::atomic<uint32_t> submitted;  // chunks handed over, ever
    std::atomic<uint32_t> completed;  // chunks written or refused, ever
    std::atomic<int> failed;          // a write failed since the last settle: refuse the rest
    std::atomic<int> waiting;         // the range's worker sleeps (or is about to) on room
    uint32_t wait_for;                // under lock: how few unwritten chunks it waits for
    pthread_mutex_t lock;             // the worker's sleep on room
    pthread_cond_t room;
};

bool has_work(const writer_slot &slot) {
    return slot.completed.load(std::memory_order_relaxed) != slot.submitted.load();
}

// Chunks of the range handed over and not yet written or refused.
uint32_t unwritten(const writer_slot &slot) {
    return slot.submitted.load(std::memory_order_relaxed) - slot.completed.load();
}

}  // namespace

struct dlwriter {
    int fd;
    int64_t length;
    int32_t nparts;
    int stop;                   // under lock
    std::atomic<int> sleeping;  // the writer sleeps (or is about to) on work
    pthread_mutex_t lock;       // guards stop; the writer's sleep on work
    pthread_cond_t work;        // a chunk was handed over, or stop
    pthread_t thread;
    writer_slot *slots;
    int64_t *records;  // the trailer's records as in the file (little-endian); writer thread only
    int32_t *round;    // indices of the ranges written in the current round; writer thread only
};

namespace {

int32_t collect_round(dlwriter *w) {
    int32_t count = 0;
    for (int32_t i = 0; i < w->nparts; ++i) {
        if (has_work(w->slots[i])) {
            w->round[count++] = i;
        }
    }
    return count;
}

// Ranges with a chunk waiting, in index order; 0 when stopping with nothing left to write.
int32_t wait_for_round(dlwriter *w) {
    int32_t count = collect_round(w);
    if (count > 0) {
        return count;
    }
    pthread_mutex_lock(&w->lock);
    w->sleeping.store(1);
    for (;;) {
        // Announced before this scan: a submit this scan misses sees the announcement.
        count = collect_round(w);
        if (count > 0 || w->stop) {
            break;
        }
        pthread_cond_wait(&w->work, &w->lock);
    }
    w->sleeping.store(0);
    pthread_mutex_unlock(&w->lock);
    return count;
}

// One piece of range index: its queued chunks from the first unwritten byte on, as far as they
// follow one another and fit in DLPART_WRITE_PIECE, in one write. False when the write failed
// (reported).
bool write_one_piece(dlwriter *w, int32_t index) {
    writer_slot &slot = w->slots[index];
    iovec iov[QUEUE_DEPTH];
    int count = 0;
    uint64_t total = 0;
    int64_t offset = -1;
    uint32_t end = slot.submitted.load();
    for (uint32_t c = slot.completed.load(std::memory_order_relaxed); c != end; ++c) {
        writer_chunk &chunk = slot.chunks[c % QUEUE_DEPTH];
        uint64_t left = dlbuffer_len(chunk.buf) - chunk.done;
        if ((count > 0 && chunk.offset != offset + static_cast<int64_t>(total)) ||
            total + left > DLPART_WRITE_PIECE) {
            left = count == 0 ? DLPART_WRITE_PIECE : 0;  // a chunk longer than a piece: its part
        }
        if (left == 0) {
            break;
        }
        offset = count == 0 ? chunk.offset : offset;
        iov[count++] = iovec{dlbuffer_data(chunk.buf) + chunk.done, left};
        total += left;
    }
    ssize_t n = -1;
    do {
        n = pwritev(w->fd, iov, count, offset);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        errno = n == 0 ? 0 : errno;  // a write of nothing sets no error number
        liberr_error(n == 0 ? "pwrite end-of-file" : "pwrite");
        return false;
    }
    slot.written = offset + n;
    w->records[2 * index] = static_cast<int64_t>(htole64(static_cast<uint64_t>(slot.written)));
    for (uint32_t c = slot.completed.load(std::memory_order_relaxed); n > 0; ++c) {
        writer_chunk &chunk = slot.chunks[c % QUEUE_DEPTH];
        uint64_t used =
            std::min<uint64_t>(static_cast<uint64_t>(n), dlbuffer_len(chunk.buf) - chunk.done);
        chunk.done += used;
        chunk.offset += static_cast<int64_t>(used);
        n -= static_cast<ssize_t>(used);
    }
    return true;
}

// The records of the round's ranges, from the first to the last, in one write; the records
// between them are written with the values the file already holds.
bool write_round_records(dlwriter *w, int32_t count) {
    int32_t first = w->round[0];
    int32_t last = w->round[count - 1];
    size_t len = static_cast<size_t>(DL_TRAILER_RECORD_SIZE * (last - first + 1));
    if (!dlinfo_write_at(w->fd, w->records + 2 * first, len,
                         dlinfo_record_offset(w->length, first))) {
        liberr_error("pwrite");
        return false;
    }
    return true;
}

// Hands the range's chunks back that are written, or all of them, refused, after a failure.
void complete_chunks(writer_slot &slot, bool failed) {
    if (failed) {
        // Later chunks of this attempt would no longer match their place: refuse them all.
        slot.failed.store(1, std::memory_order_relaxed);
    }
    bool refuse = slot.failed.load(std::memory_order_relaxed) != 0;
    uint32_t end = slot.submitted.load();
    uint32_t current = slot.completed.load(std::memory_order_relaxed);
    for (; current != end; ++current) {
        writer_chunk &chunk = slot.chunks[current % QUEUE_DEPTH];
        if (!refuse && chunk.done != dlbuffer_len(chunk.buf)) {
            break;
        }
        dlbuffer_set_len(chunk.buf, 0);
    }
    slot.completed.store(current);  // sequentially consistent: see writer_slot
}

// Wakes the workers of the round that sleep and now have the room they wait for.
void wake_workers(dlwriter *w, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        writer_slot &slot = w->slots[w->round[k]];
        if (slot.waiting.load() == 0) {
            continue;
        }
        pthread_mutex_lock(&slot.lock);
        if (unwritten(slot) <= slot.wait_for) {
            pthread_cond_signal(&slot.room);
        }
        pthread_mutex_unlock(&slot.lock);
    }
}

void write_round(dlwriter *w, int32_t count) {
    int32_t written = 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t index = w->round[k];
        writer_slot &slot = w->slots[index];
        bool refused = slot.failed.load(std::memory_order_relaxed) != 0;
        bool failed = !refused && !write_one_piece(w, index);
        if (refused || failed) {
            complete_chunks(slot, true);
        }
        // The ranges written move to the front; the refused ones stay behind them for waking.
        w->round[k] = w->round[written];
        w->round[written] = index;
        written += (refused || failed) ? 0 : 1;
    }
    bool recorded = written == 0 || write_round_records(w, written);
    for (int32_t k = 0; k < written; ++k) {
        complete_chunks(w->slots[w->round[k]], !recorded);
    }
    wake_workers(w, count);
}

void *writer_thread(void *arg) {
    dlwriter *w = static_cast<dlwriter *>(arg);
    for (;;) {
        int32_t count = wait_for_round(w);
        if (count == 0) {
            return nullptr;
        }
        write_round(w, count);
    }
}

void wake_writer(dlwriter *w) {
    if (w->sleeping.load() != 0) {
        pthread_mutex_lock(&w->lock);
        pthread_cond_signal(&w->work);
        pthread_mutex_unlock(&w->lock);
    }
}

// Sleeps until at most room chunks of the range are still to be written.
void wait_for_room(dlwriter *w, writer_slot &slot, uint32_t room) {
    wake_writer(w);  // it may have been left asleep with this range's one chunk
    pthread_mutex_lock(&slot.lock);
    slot.wait_for = room;
    slot.waiting.store(1);
    // Announced before this test: a completion it misses sees the announcement.
    while (unwritten(slot) > room) {
        pthread_cond_wait(&slot.room, &slot.lock);
    }
    slot.waiting.store(0);
    pthread_mutex_unlock(&slot.lock);
}

void free_writer(dlwriter *w) {
    if (w->slots != nullptr) {
        for (int32_t i = 0; i < w->nparts; ++i) {
            for (writer_chunk &chunk : w->slots[i].chunks) {
                dlbuffer_free(chunk.buf);
            }
            pthread_cond_destroy(&w->slots[i].room);
            pthread_mutex_destroy(&w->slots[i].lock);
        }
    }
    delete[] w->slots;
    free(w->records);
    free(w->round);
    pthread_cond_destroy(&w->work);
    pthread_mutex_destroy(&w->lock);
    free(w);
}

bool allocate_slots(dlwriter *w, const int64_t *records) {
    size_t n = static_cast<size_t>(w->nparts);
    w->slots = new (std::nothrow) writer_slot[n]();
    w->records = static_cast<int64_t *>(calloc(2 * n, sizeof(int64_t)));
    w->round = static_cast<int32_t *>(calloc(n, sizeof(int32_t)));
    if (w->slots == nullptr || w->records == nullptr || w->round == nullptr) {
        return false;
    }
    for (size_t i = 0; i < 2 * n; ++i) {
        w->records[i] = static_cast<int64_t>(htole64(static_cast<uint64_t>(records[i])));
    }
    for (size_t i = 0; i < n; ++i) {
        pthread_cond_init(&w->slots[i].room, nullptr);
        pthread_mutex_init(&w->slots[i].lock, nullptr);
    }
    for (size_t i = 0; i < n; ++i) {
        w->slots[i].written = records[2 * i];
        for (writer_chunk &chunk : w->slots[i].chunks) {
            chunk.buf = dlbuffer_new();
            if (chunk.buf == nullptr) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

dlwriter *dlwriter_start(int fd, int64_t length, int32_t nparts, const int64_t *records) {
    dlwriter *w = static_cast<dlwriter *>(calloc(1, sizeof(dlwriter)));
    if (w == nullptr) {
        return nullptr;
    }
    w->fd = fd;
    w->length = length;
    w->nparts = nparts;
    pthread_mutex_init(&w->lock, nullptr);
    pthread_cond_init(&w->work, nullptr);
    if (!allocate_slots(w, records) || pthread_create(&w->thread, nullptr, writer_thread, w) != 0) {
        free_writer(w);
        return nullptr;
    }
    return w;
}

int dlwriter_submit(dlwriter *w, int32_t index, dlbuffer **buf, int64_t offset) {
    writer_slot &slot = w->slots[index];
    if (unwritten(slot) == QUEUE_DEPTH) {
        // Waits for more room than one chunk: each wake-up then lets several chunks through.
        wait_for_room(w, slot, QUEUE_DEPTH / 2);
    }
    if (slot.failed.load(std::memory_order_relaxed) != 0) {
        return -1;
    }
    uint32_t submitted = slot.submitted.load(std::memory_order_relaxed);
    writer_chunk &chunk = slot.chunks[submitted % QUEUE_DEPTH];
    dlbuffer *empty = chunk.buf;
    chunk = writer_chunk{*buf, 0, offset};
    *buf = empty;
    slot.submitted.store(submitted + 1);  // sequentially consistent: see writer_slot
    // A sleeping writer is woken for a second chunk, not for every one: the system call costs
    // more than a chunk waiting a little, and the worker wakes it anyway before it waits itself.
    if (unwritten(slot) >= 2) {
        wake_writer(w);
    }
    return 0;
}

int dlwriter_settle(dlwriter *w, int32_t index, int64_t *next) {
    writer_slot &slot = w->slots[index];
    if (unwritten(slot) > 0) {
        wait_for_room(w, slot, 0);
    }
    int result = slot.failed.load(std::memory_order_relaxed) != 0 ? -1 : 0;
    slot.failed.store(0, std::memory_order_relaxed);
    *next = slot.written;
    return result;
}

void dlwriter_stop(dlwriter *w) {
    if (w == nullptr) {
        return;
    }
    pthread_mutex_lock(&w->lock);
    w->stop = 1;
    pthread_cond_signal(&w->work);
    pthread_mutex_unlock(&w->lock);
    pthread_join(w->thread, nullptr);
    free_writer(w);
}
