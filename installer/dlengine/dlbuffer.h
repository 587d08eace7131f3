// A growable byte buffer: the probe collects header lines in it, the range workers collect a
// header block and stage body bytes in it. Each buffer belongs to one thread at a time.
#ifndef HOIST_INSTALLER_DLENGINE_DLBUFFER_H
#define HOIST_INSTALLER_DLENGINE_DLBUFFER_H

#include <cstddef>
#include <cstdint>

// The capacity grows by this many bytes at a time and never shrinks.
constexpr uint64_t DLBUFFER_STEP = 262144;

struct dlbuffer {
    char *data;    // heap block; nullptr while nothing has been written
    uint64_t len;  // bytes in use; len < cap whenever data exists, so data[len] can hold a NUL
    uint64_t cap;  // bytes allocated
};

// A zeroed buffer (no block), or nullptr when the record cannot be allocated (errno is set).
dlbuffer *dlbuffer_new(void);

// Appends n bytes. 0 on success; -1 when the block cannot grow, leaving the buffer unchanged.
int dlbuffer_write(dlbuffer *buf, const void *bytes, size_t n);

char *dlbuffer_data(dlbuffer *buf);
uint64_t dlbuffer_len(const dlbuffer *buf);

// Sets the length in use; with 0 it empties the buffer and keeps its block and capacity.
void dlbuffer_set_len(dlbuffer *buf, uint64_t len);

// Stores a NUL behind the bytes in use (room is always there once data exists) and returns the
// text; an empty text for a buffer that has no block yet.
const char *dlbuffer_text(dlbuffer *buf);

// Frees the block and the record; nullptr is ignored.
void dlbuffer_free(dlbuffer *buf);

#endif
