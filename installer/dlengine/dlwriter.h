// The session's one writer when several ranges run. Positional writes on one file take the
// file's write lock in the kernel, so writers of several ranges spin on one another; one thread
// writing for all of them does not. It writes one piece (at most DLPART_WRITE_PIECE bytes) of
// every range that has bytes waiting, then the records of those ranges with one write (the
// records lie side by side in the trailer): no range ever has more than one piece written but
// not recorded, and the records cost one write per round instead of one per piece.
#ifndef HOIST_INSTALLER_DLENGINE_DLWRITER_H
#define HOIST_INSTALLER_DLENGINE_DLWRITER_H

#include <cstdint>

#include "installer/dlengine/dlbuffer.h"

struct dlwriter;

// Starts the writer of a file whose content is length bytes, with nparts records whose current
// values (next, last; host order) are records[2i], records[2i + 1]: the trailer must hold them.
// nullptr when it cannot be started.
dlwriter *dlwriter_start(int fd, int64_t length, int32_t nparts, const int64_t *records);

// Hands the bytes staged in *buf for range index, to be written from offset on, and gives an
// empty buffer back in *buf. Sleeps while the range has a full queue of chunks still unwritten.
// 0, or -1 (nothing handed over) when a write of the range failed since its last settle.
int dlwriter_submit(dlwriter *writer, int32_t index, dlbuffer **buf, int64_t offset);

// Waits until everything handed over for range index is written or refused. Stores the range's
// next offset as written in *next; 0, or -1 when a write failed (the failure is then cleared).
int dlwriter_settle(dlwriter *writer, int32_t index, int64_t *next);

// Ends the thread once nothing waits and frees the writer; nullptr: nothing.
void dlwriter_stop(dlwriter *writer);

#endif
