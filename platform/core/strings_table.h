#pragma once
// Localized strings tables (Localizable.strings): the old-style `"key" = "value";` syntax with
// comments and backslash escapes, or a property-list dictionary of texts. UTF-8 (with or
// without a byte-order mark) and UTF-16 with a byte-order mark are accepted.

#include <map>
#include <string>
#include <string_view>

namespace platform {

using StringsTable = std::map<std::string, std::string>;

struct StringsParseResult {
    StringsTable table;  // every entry that could be read, even from a malformed file
    std::string error;   // empty when the whole file was well formed; else the first problem
};

StringsParseResult parseStringsTable(std::string_view bytes);

// Converts UTF-16 (with BOM) to UTF-8 and strips a UTF-8 BOM; other bytes pass unchanged.
std::string decodeTextBytes(std::string_view bytes);

// Appends the UTF-8 form of a code point (invalid ones become U+FFFD).
void appendUtf8(std::string &out, char32_t codePoint);

}  // namespace platform
