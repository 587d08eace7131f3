// When a failed transfer is worth another attempt, and how long to wait before it.
#ifndef HOIST_INSTALLER_DLENGINE_DLRETRY_H
#define HOIST_INSTALLER_DLENGINE_DLRETRY_H

#include <curl/curl.h>

#include <cstdint>

// Longest wait before another attempt, however long a server's Retry-After asks for.
constexpr int64_t DLRETRY_MAX_WAIT_MS = 30000;
// Without Retry-After the waits grow from this: 0.5 s, 1 s, 2 s, ...
constexpr int64_t DLRETRY_FIRST_WAIT_MS = 500;

// A failure of the connection rather than of the content: reset, closed early, nothing
// received, refused (a restarting server), time-out, a broken HTTP/2 stream.
bool dlretry_transient_curl(CURLcode rc);

// A status that says "not now" rather than "not this": 408, 429 and every 5xx.
bool dlretry_transient_status(int status);

// Milliseconds a Retry-After value asks for (delay seconds or an HTTP date), capped at
// DLRETRY_MAX_WAIT_MS; -1 when the value is neither.
int64_t dlretry_parse_retry_after(const char *value);

// The wait before retry number n (1 for the first): the server's Retry-After when it gave one
// (retry_after_ms >= 0), otherwise the growing back-off; never above DLRETRY_MAX_WAIT_MS.
int64_t dlretry_wait_ms(int n, int64_t retry_after_ms);

// Sleeps for ms milliseconds (again after an interruption).
void dlretry_sleep(int64_t ms);

// The result code naming an HTTP status that ended a download: -1000 - status.
int32_t dlretry_status_code(int status);

#endif
