#pragma once
// The product's identity as the host bundle declares it, and the per-user client identity kept
// in <Application Support>/db/<guid>.plist.

#include <cstddef>

namespace tally {

constexpr size_t kProductIdSize = 9;        // 8 characters and the terminator
constexpr size_t kProductNameSize = 256;    // copied with a limit of 255 bytes
constexpr size_t kProductGuidSize = 39;     // 36 characters used
constexpr size_t kProductVersionSize = 18;  // copied with a limit of 17 bytes
constexpr size_t kNameCopyLimit = 255;      // bytes including the terminator
constexpr size_t kVersionCopyLimit = 17;    // bytes including the terminator
constexpr size_t kIdentifierSize = 39;      // "{" 36 "}" and the terminator

// Fixed-width, NUL-terminated UTF-8 fields.
struct PRODUCTINFO {
    char id[kProductIdSize];            // product id, at most 8 characters
    char name[kProductNameSize];        // CFBundleName, at most 254 bytes
    char guid[kProductGuidSize];        // product GUID without its opening brace, at most 36
    char version[kProductVersionSize];  // CFBundleShortVersionString, at most 3 parts
};

struct CEIPINFO {
    bool ceip;                         // true: all events are sent; false: core events only
    char identifier[kIdentifierSize];  // "{uuid}" as stored, empty when there is no identity
};

// Zeroes the record and fills `name` and `version` from the host's main bundle. A text that
// does not fit its field leaves the field empty.
void GetProductInfo(PRODUCTINFO *record);

// Fills `info` (zeroed by the caller) from the identity file of `product->guid`, creating the
// file or a new identifier when none is usable. `identifier` stays empty when the identity
// cannot be read or written, so that the next start tries again.
void GetCEIPInfo(CEIPINFO *info, const PRODUCTINFO *product);

// Cuts a version text after its third dot-separated part ("2.0.1.123" -> "2.0.1").
void trimVersionToThreeParts(char *version);

// Copies `text` with its terminator into `field` when it fits in `limit` bytes; otherwise the
// field is left empty. Returns whether it fitted.
bool copyWhenFits(char *field, size_t limit, const char *text);

}  // namespace tally
