/*
 * Collects bytes in one heap block that grows in fixed steps, always with a spare byte so the
 * content can be terminated in place. Appending allocates the block, and resetting the length lets
 * later appends reuse it.
 */
#include "installer/dlengine/dlbuffer.h"

#include <cstdlib>
#include <cstring>

dlbuffer *dlbuffer_new(void) {
    return static_cast<dlbuffer *>(calloc(1, sizeof(dlbuffer)));
}

int dlbuffer_write(dlbuffer *buf, const void *bytes, size_t n) {
    uint64_t cap = buf->cap;
    // The extra byte is room for the NUL: 262144 bytes written to an empty buffer need 262145, so
    // cap becomes 524288.
    while (cap - buf->len < n + 1) {
        cap += DLBUFFER_STEP;
    }
    if (cap != buf->cap) {
        // Reallocate once to the final size; on failure the old block stays as it was.
        void *grown = realloc(buf->data, cap);
        if (grown == nullptr) {
            return -1;
        }
        buf->data = static_cast<char *>(grown);
        buf->cap = cap;
    }
    if (n > 0) {
        memcpy(buf->data + buf->len, bytes, n);
    }
    buf->len += n;
    return 0;
}

char *dlbuffer_data(dlbuffer *buf) {
    return buf->data;
}

uint64_t dlbuffer_len(const dlbuffer *buf) {
    return buf->len;
}

void dlbuffer_set_len(dlbuffer *buf, uint64_t len) {
    buf->len = len;
}

const char *dlbuffer_text(dlbuffer *buf) {
    if (buf->data == nullptr) {
        return "";
    }
    buf->data[buf->len] = '\0';
    return buf->data;
}

void dlbuffer_free(dlbuffer *buf) {
    if (buf == nullptr) {
        return;
    }
    free(buf->data);
    free(buf);
}
