#include "installer/dlengine/dlresume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "installer/dlengine/dlinfo.h"
#include "installer/dlengine/dltext.h"
#include "installer/dlengine/liberr.h"

const char DLRESUME_SUFFIX[] = ".hoist-resume";

namespace {

constexpr size_t PATH_SIZE = DL_FILENAME_SIZE + sizeof(DLRESUME_SUFFIX);
constexpr size_t RECORD_SIZE = 3 * DL_VALIDATOR_SIZE + 64;

struct record {
    int64_t length = -1;
    char etag[DL_VALIDATOR_SIZE] = {};
    char last_modified[DL_VALIDATOR_SIZE] = {};
};

// "length N\netag V\nlast-modified V\n"; a line with an empty value is left out.
bool parse_record(char *text, record *r) {
    for (char *line = strtok(text, "\n"); line != nullptr; line = strtok(nullptr, "\n")) {
        if (strncmp(line, "length ", 7) == 0) {
            if (!parse_int64(line + 7, &r->length)) {
                return false;
            }
        } else if (strncmp(line, "etag ", 5) == 0) {
            snprintf(r->etag, sizeof(r->etag), "%s", line + 5);
        } else if (strncmp(line, "last-modified ", 14) == 0) {
            snprintf(r->last_modified, sizeof(r->last_modified), "%s", line + 14);
        }
    }
    return r->length > 0;
}

bool read_record(const char *path, record *r) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    char text[RECORD_SIZE + 1];
    ssize_t n = read(fd, text, RECORD_SIZE);
    close(fd);
    if (n <= 0) {
        return false;
    }
    text[n] = '\0';
    return parse_record(text, r);
}

}  // namespace

bool dlresume_path(const char *target, char *out, size_t size) {
    int n = snprintf(out, size, "%s%s", target, DLRESUME_SUFFIX);
    return n > 0 && static_cast<size_t>(n) < size;
}

bool dlresume_write(const dlinfo *info) {
    char path[PATH_SIZE];
    if (!info->is_http || !dlresume_path(info->filename, path, sizeof(path))) {
        return false;
    }
    char text[RECORD_SIZE];
    int n = snprintf(text, sizeof(text), "length %" PRId64 "\n", info->length);
    if (info->etag[0] != '\0') {
        n += snprintf(text + n, sizeof(text) - static_cast<size_t>(n), "etag %s\n", info->etag);
    }
    if (info->last_modified[0] != '\0') {
        n += snprintf(text + n, sizeof(text) - static_cast<size_t>(n), "last-modified %s\n",
                      info->last_modified);
    }
    int fd = open(path, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0 && dlinfo_write_at(fd, text, static_cast<size_t>(n), 0);
    if (fd >= 0 && close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        liberr_error("%s", path);
        unlink(path);  // a half-written record must not judge a later resume
    }
    return ok;
}

dlresume_verdict dlresume_check(const dlinfo *info) {
    char path[PATH_SIZE];
    record r;
    if (!dlresume_path(info->filename, path, sizeof(path)) || !read_record(path, &r)) {
        return DLRESUME_NONE;
    }
    if (r.length != info->length) {
        return DLRESUME_CHANGED;
    }
    // A server that stops naming the validator it named before can no longer vouch for the
    // bytes on disk: that counts as another file.
    if (r.etag[0] != '\0') {
        return strcmp(r.etag, info->etag) == 0 ? DLRESUME_SAME : DLRESUME_CHANGED;
    }
    if (r.last_modified[0] != '\0') {
        return strcmp(r.last_modified, info->last_modified) == 0 ? DLRESUME_SAME : DLRESUME_CHANGED;
    }
    return DLRESUME_SAME;
}

int64_t dlresume_recorded_length(const char *target) {
    char path[PATH_SIZE];
    record r;
    if (!dlresume_path(target, path, sizeof(path)) || !read_record(path, &r)) {
        return -1;
    }
    return r.length;
}

void dlresume_remove(const dlinfo *info) {
    char path[PATH_SIZE];
    if (dlresume_path(info->filename, path, sizeof(path)) && unlink(path) != 0 && errno != ENOENT) {
        liberr_error("%s", path);
    }
}
