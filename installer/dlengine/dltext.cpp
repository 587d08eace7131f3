#include "installer/dlengine/dltext.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/dlengine/dlinfo.h"

namespace {

// Longest URL segment filename_from_url hands to filename_clean.
constexpr size_t URL_SEGMENT_MAX = 765;

// Line ends are not blanks here, so an empty header value cannot pick up a number from the next
// line.
const char *skip_blanks(const char *text) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    return text;
}

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = lower_ascii(c);
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// The byte two characters give read as hexadecimal; only leading hex digits count.
char hex_byte(const char *two) {
    int value = 0;
    for (int i = 0; i < 2 && hex_value(two[i]) >= 0; ++i) {
        value = value * 16 + hex_value(two[i]);
    }
    return static_cast<char>(value);
}

// First pass of filename_clean: the name up to a line end or a closing quote, quotes dropped.
void extract_name(const char *text, char *scratch) {
    size_t out = 0;
    bool quoted = false;
    for (size_t i = 0; text[i] != '\0' && text[i] != '\r' && out + 1 < DL_NAME_SCRATCH; ++i) {
        if (text[i + 1] == '\n') {
            break;
        }
        // The first quote is dropped and the second ends the name, so parameters after a quoted
        // name are left out.
        if (text[i] == '"') {
            if (quoted) {
                break;
            }
            quoted = true;
            continue;
        }
        scratch[out++] = text[i];
    }
    scratch[out] = '\0';
}

// Second pass: percent escapes decoded; a byte 0 or a cut escape ends the name.
void decode_name(const char *scratch, char *text) {
    size_t out = 0;
    for (size_t i = 0; scratch[i] != '\0'; ++i) {
        if (scratch[i] != '%') {
            text[out++] = scratch[i];
            continue;
        }
        if (scratch[i + 1] == '\0' || scratch[i + 2] == '\0') {
            break;
        }
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Two characters that start with no hex digit give
        // 0 and end the name like "%00".
        char byte = hex_byte(scratch + i + 1);
        if (byte == '\0') {
            break;
        }
        text[out++] = byte;
        i += 2;
    }
    text[out] = '\0';
}

}  // namespace

bool url_is_http(const char *url) {
    if (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0) {
        return true;
    }
    // An address without any scheme counts as http.
    return strstr(url, "://") == nullptr;
}

// Reads the number after the first space, 200 for "HTTP/1.1 200 OK". Without a space the result is
// -1, without digits after it 0.
int http_status_code(const char *text) {
    const char *space = strchr(text, ' ');
    if (space == nullptr) {
        return -1;
    }
    const char *p = space;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    long code = 0;
    // The bound stops after at most 999999, so the cast to int cannot overflow.
    for (; *p >= '0' && *p <= '9' && code < 100000; ++p) {
        code = code * 10 + (*p - '0');
    }
    return static_cast<int>(code);
}

const char *find_nocase(const char *text, const char *pattern) {
    size_t text_len = strlen(text);
    size_t pattern_len = strlen(pattern);
    if (pattern_len > text_len) {
        return nullptr;
    }
    // Compared in place: the same answer as searching lower-case copies, without the copies.
    for (size_t at = 0; at + pattern_len <= text_len; ++at) {
        size_t k = 0;
        while (k < pattern_len && lower_ascii(text[at + k]) == lower_ascii(pattern[k])) {
            ++k;
        }
        if (k == pattern_len) {
            return text + at;
        }
    }
    return nullptr;
}

char *filename_clean(char *text) {
    char scratch[DL_NAME_SCRATCH];
    extract_name(text, scratch);
    // Decoding never lengthens the name, so the result fits back into text.
    decode_name(scratch, text);
    return text;
}

void filename_set_base(dlinfo *info, const char *name) {
    const char *slash = strrchr(name, '/');
    const char *base = slash != nullptr ? slash + 1 : name;
    // Cleared first, so an empty base, "." or ".." leaves the empty name that the probe takes as
    // no name found.
    info->filename[0] = '\0';
    if (base[0] == '\0' || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) {
        return;
    }
    size_t n = strnlen(base, DL_FILENAME_SIZE - 1);
    memcpy(info->filename, base, n);
    info->filename[n] = '\0';
}

void filename_from_url(dlinfo *info) {
    const char *slash = strrchr(info->url, '/');
    const char *segment = slash != nullptr ? slash + 1 : info->url;
    // A copy, because filename_clean overwrites its argument and the URL must stay intact.
    char name[URL_SEGMENT_MAX + 1];
    size_t n = strnlen(segment, URL_SEGMENT_MAX);
    memcpy(name, segment, n);
    name[n] = '\0';
    // Decoding comes before the slash search, so "a%2Fb" is stored as "b" and an escaped slash
    // cannot bring in a directory.
    filename_set_base(info, filename_clean(name));
}

const char *scan_int64(const char *text, int64_t *value) {
    text = skip_blanks(text);
    if (*text < '0' || *text > '9') {
        return nullptr;
    }
    int64_t result = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        int digit = *text - '0';
        // Tests before multiplying: after 922337203685477580 a digit 7 still fits, while 8 is
        // refused. On refusal value stays unchanged.
        if (result > (INT64_MAX - digit) / 10) {
            return nullptr;
        }
        result = result * 10 + digit;
    }
    *value = result;
    return text;
}

bool parse_int64(const char *text, int64_t *value) {
    return scan_int64(text, value) != nullptr;
}

// "bytes 0-99/200" gives 0, 99 and 200; a "*" in place of a number fails. The outputs count only
// after true, since a late failure may already have set first and last.
bool parse_content_range(const char *text, int64_t *first, int64_t *last, int64_t *total) {
    text = skip_blanks(text);
    if (strncasecmp(text, "bytes", strlen("bytes")) != 0) {
        return false;
    }
    const char *p = scan_int64(text + strlen("bytes"), first);
    p = p != nullptr ? skip_blanks(p) : nullptr;
    p = (p != nullptr && *p == '-') ? scan_int64(p + 1, last) : nullptr;
    p = p != nullptr ? skip_blanks(p) : nullptr;
    p = (p != nullptr && *p == '/') ? scan_int64(p + 1, total) : nullptr;
    return p != nullptr && *last >= *first;
}

bool header_value(const char *block, const char *name, char *out, size_t size) {
    // Field names start a line: looking for the line feed before them keeps "ETag" from
    // matching inside another field's value.
    char key[64];
    int n = snprintf(key, sizeof(key), "\n%s:", name);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(key) || size == 0) {
        return false;
    }
    const char *at = find_nocase(block, key);
    if (at == nullptr) {
        return false;
    }
    const char *value = skip_blanks(at + n);
    size_t len = strcspn(value, "\r\n");
    while (len > 0 && (value[len - 1] == ' ' || value[len - 1] == '\t')) {
        --len;
    }
    if (len == 0 || len >= size) {
        return false;  // an empty value, or one too long to keep whole, is no value
    }
    memcpy(out, value, len);
    out[len] = '\0';
    return true;
}
