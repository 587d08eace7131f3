#include "installer/dlengine/dlwriter.h"

#include <endian.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "installer/dlengine/dlinfo.h"
#include "installer/dlengine/dlpart.h"
#include "installer/dlengine/liberr.h"

namespace {

// Chunks a range can have handed over and not yet written, so its worker goes on receiving
// while the writer serves the other ranges (8 ranges, 1 GiB on tmpfs: 0.60 s with one, 0.52 s
// with two, 0.505 s with four).
constexpr uint32_t QUEUE_DEPTH = 4;

// A chunk handed over: its bytes, how many are written, where the next one goes.
struct writer_chunk {
    dlbuffer *buf;  // owned; the bytes, or an empty buffer a submit takes in exchange
    uint64_t done;
    int64_t offset;
};

// What the writer holds for one range. A chunk belongs to the writer thread from its submit
// until it is counted in completed, and to the range's worker otherwise; the counters hand it
// over (release/acquire). written belongs to the writer and is read once all are completed.
struct writer_slot {
    writer_chunk chunks[QUEUE_DEPTH];
    int64_t written;                  // the range's next offset as written
    std::atomic<uint32_t> submitted;  // chunks handed over, ever
    std::atomic<uint32_t> completed;  // chunks written or refused, ever
    std::atomic<int> failed;          // a write failed since the last settle: refuse the rest
};

// A worker waiting for room polls: waking a sleeping thread from the writer costs the writer a
// system call per chunk, and the writer is the one thread everything waits for.
constexpr int SPINS_BEFORE_SLEEP = 64;
constexpr long POLL_SLEEP_NS = 20000;

bool has_work(const writer_slot &slot) {
    return slot.completed.load(std::memory_order_relaxed) !=
           slot.submitted.load(std::memory_order_acquire);
}

}  // namespace

struct dlwriter {
    int fd;
    int64_t length;
    int32_t nparts;
    int stop;              // under lock
    int sleeping;          // under lock: the writer waits for work
    pthread_mutex_t lock;  // guards stop and sleeping
    pthread_cond_t work;   // a chunk was handed over, or stop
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
    for (;;) {
        // A submit marks its slot before it takes the lock, so this scan cannot miss it.
        count = collect_round(w);
        if (count > 0 || w->stop) {
            break;
        }
        w->sleeping = 1;
        pthread_cond_wait(&w->work, &w->lock);
        w->sleeping = 0;
    }
    pthread_mutex_unlock(&w->lock);
    return count;
}

// One piece of range index's current chunk; false when the write failed (reported).
bool write_one_piece(dlwriter *w, int32_t index) {
    writer_slot &slot = w->slots[index];
    writer_chunk &chunk = slot.chunks[slot.completed.load(std::memory_order_relaxed) % QUEUE_DEPTH];
    uint64_t left = dlbuffer_len(chunk.buf) - chunk.done;
    uint64_t piece = left < DLPART_WRITE_PIECE ? left : DLPART_WRITE_PIECE;
    int64_t n =
        dlinfo_write_piece(w->fd, dlbuffer_data(chunk.buf) + chunk.done, piece, chunk.offset);
    if (n < 0) {
        return false;
    }
    chunk.done += static_cast<uint64_t>(n);
    chunk.offset += n;
    slot.written = chunk.offset;
    w->records[2 * index] = static_cast<int64_t>(htole64(static_cast<uint64_t>(slot.written)));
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

// Hands range index's current chunk back when it is written, or refused after a failure.
void complete_if_done(writer_slot &slot, bool failed) {
    uint32_t current = slot.completed.load(std::memory_order_relaxed);
    writer_chunk &chunk = slot.chunks[current % QUEUE_DEPTH];
    if (failed) {
        // Later chunks of this attempt would no longer match their place: refuse them all.
        slot.failed.store(1, std::memory_order_relaxed);
    }
    if (slot.failed.load(std::memory_order_relaxed) != 0 || chunk.done == dlbuffer_len(chunk.buf)) {
        dlbuffer_set_len(chunk.buf, 0);
        slot.completed.store(current + 1, std::memory_order_release);
    }
}

void write_round(dlwriter *w, int32_t count) {
    int32_t written = 0;
    for (int32_t k = 0; k < count; ++k) {
        writer_slot &slot = w->slots[w->round[k]];
        bool refused = slot.failed.load(std::memory_order_relaxed) != 0;
        bool failed = !refused && !write_one_piece(w, w->round[k]);
        w->round[written] = w->round[k];
        written += (refused || failed) ? 0 : 1;
        if (refused || failed) {
            complete_if_done(slot, true);
        }
    }
    bool recorded = written == 0 || write_round_records(w, written);
    for (int32_t k = 0; k < written; ++k) {
        complete_if_done(w->slots[w->round[k]], !recorded);
    }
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

// Waits until at most room chunks of the range are still to be written.
void wait_for_room(const writer_slot &slot, uint32_t room) {
    uint32_t submitted = slot.submitted.load(std::memory_order_relaxed);
    for (int spins = 0; submitted - slot.completed.load(std::memory_order_acquire) > room;
         ++spins) {
        if (spins < SPINS_BEFORE_SLEEP) {
            sched_yield();
        } else {
            timespec pause = {0, POLL_SLEEP_NS};
            nanosleep(&pause, nullptr);
        }
    }
}

void free_writer(dlwriter *w) {
    if (w->slots != nullptr) {
        for (int32_t i = 0; i < w->nparts; ++i) {
            for (writer_chunk &chunk : w->slots[i].chunks) {
                dlbuffer_free(chunk.buf);
            }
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
    wait_for_room(slot, QUEUE_DEPTH - 1);
    if (slot.failed.load(std::memory_order_relaxed) != 0) {
        return -1;
    }
    uint32_t submitted = slot.submitted.load(std::memory_order_relaxed);
    writer_chunk &chunk = slot.chunks[submitted % QUEUE_DEPTH];
    dlbuffer *empty = chunk.buf;
    chunk = writer_chunk{*buf, 0, offset};
    *buf = empty;
    slot.submitted.store(submitted + 1, std::memory_order_release);
    pthread_mutex_lock(&w->lock);
    if (w->sleeping) {
        pthread_cond_signal(&w->work);
    }
    pthread_mutex_unlock(&w->lock);
    return 0;
}

int dlwriter_settle(dlwriter *w, int32_t index, int64_t *next) {
    writer_slot &slot = w->slots[index];
    wait_for_room(slot, 0);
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
