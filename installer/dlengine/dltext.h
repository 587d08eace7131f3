// Text helpers of the download engine. All work on NUL-terminated byte strings and take no lock.
#ifndef HOIST_INSTALLER_DLENGINE_DLTEXT_H
#define HOIST_INSTALLER_DLENGINE_DLTEXT_H

#include <cstddef>
#include <cstdint>

struct dlinfo;

// Scratch size of filename_clean: the longest name text it extracts, NUL included.
constexpr int DL_NAME_SCRATCH = 768;

// True for "http://" and "https://" (case-sensitive) and for a URL without any "://".
bool url_is_http(const char *url);

// The number after the first space of a status line ("HTTP/1.1 206 ..." -> 206); -1 without space.
int http_status_code(const char *text);

// First occurrence of pattern in text, ignoring ASCII case; a pointer into text or nullptr.
const char *find_nocase(const char *text, const char *pattern);

// Rewrites a "filename=" value or URL segment in place: quotes dropped, the text cut at a line
// end, percent escapes decoded. Returns text.
char *filename_clean(char *text);

// Sets info->filename from the last segment of info->url; left empty when that gives no usable
// name ("", ".", "..").
void filename_from_url(dlinfo *info);

// Copies the last path component of name into the session's filename (at most 255 bytes); an
// empty, "." or ".." component leaves filename empty.
void filename_set_base(dlinfo *info, const char *name);

// Parses a non-negative decimal int64 at text (leading blanks skipped). False for a missing
// number, a sign, or a value that overflows int64.
bool parse_int64(const char *text, int64_t *value);

// parse_int64 that also gives the text behind the number: nullptr when there is no usable
// number.
const char *scan_int64(const char *text, int64_t *value);

// Reads a Content-Range value "bytes FIRST-LAST/TOTAL" (blanks allowed around the parts, unit
// in any case). False for another unit, a total of "*", a missing part or LAST below FIRST.
bool parse_content_range(const char *text, int64_t *first, int64_t *last, int64_t *total);

// Copies the value of the first field called name (ignoring case) of a header block into out,
// blanks around it dropped. False when the block has no such field, its value is empty, or the
// value does not fit in size bytes with its NUL.
bool header_value(const char *block, const char *name, char *out, size_t size);

#endif
