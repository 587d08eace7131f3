// The session's probes: what the server says about the URL's length and name.
#ifndef HOIST_INSTALLER_DLENGINE_DLPROBE_H
#define HOIST_INSTALLER_DLENGINE_DLPROBE_H

#include <cstddef>
#include <cstdint>

struct dlinfo;

// Browser-like identity the probes and the workers present.
extern const char DL_USER_AGENT[];

// Probes after a busy answer or a broken connection, each after a wait.
constexpr int DLPROBE_MAX_RETRIES = 3;

// Fills info->length and info->filename, and what the answer says of the content (validators,
// status). Returns 0, or the session's result code on failure.
int32_t dlinfo_probe(dlinfo *info);

// libcurl's consumer of header lines (and, in the first probe, of body data).
size_t meta_callback(char *chunk, size_t size, size_t count, void *userp);

#endif
