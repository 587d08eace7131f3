// The validator record beside a partial file: what the server called the content when the
// download began (its length, strong ETag and Last-Modified date), so that a later session
// resumes only the same file. The resume trailer inside the file keeps its layout; this small
// text file lies beside it at the target path followed by DLRESUME_SUFFIX, and goes when the
// download completes or starts again. Without it a partial file is resumed on its trailer
// alone.
#ifndef HOIST_INSTALLER_DLENGINE_DLRESUME_H
#define HOIST_INSTALLER_DLENGINE_DLRESUME_H

#include <cstddef>
#include <cstdint>

struct dlinfo;

extern const char DLRESUME_SUFFIX[];

enum dlresume_verdict {
    DLRESUME_NONE,     // no record: the partial file predates it or was made without one
    DLRESUME_SAME,     // the record names what the probe found
    DLRESUME_CHANGED,  // the record names another length or validator
};

// Writes the session's length and validators beside its target. False (after an error report)
// when the record cannot be written; the download goes on, resumable on its trailer alone.
bool dlresume_write(const dlinfo *info);

// Compares the record beside the session's target with what the probe found.
dlresume_verdict dlresume_check(const dlinfo *info);

// Removes the record beside the session's target, if any.
void dlresume_remove(const dlinfo *info);

// The content length the record beside target names; -1 without a usable record.
int64_t dlresume_recorded_length(const char *target);

// The record's path for a target path; false when it does not fit in size bytes.
bool dlresume_path(const char *target, char *out, size_t size);

#endif
