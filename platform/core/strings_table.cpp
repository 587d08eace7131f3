/*
 * Turns the raw bytes of a strings table into a map of texts plus the first problem met.
 * parseStringsTable picks the route: a binary property list goes to the plist parser untouched,
 * while other input is decoded to UTF-8 and then handed to that parser or to OldStyleReader. The
 * reader moves one cursor, pos_, over a view of the decoded text, and its helpers share that
 * cursor. In the old-style route a problem does not end the reading: it is noted once and later
 * entries still reach the table.
 */
#include "platform/core/strings_table.h"

#include <cctype>

#include "platform/core/plist.h"

namespace platform {

// Picks one to four bytes by the size of the code point. U+20AC takes the three-byte branch: 0xE0
// | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. Surrogates are replaced first because UTF-8 has
// no form for them, so callers may pass an unpaired one.
void appendUtf8(std::string &out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {

// Expects the byte-order mark to be gone already. An odd last byte cannot form a unit and is
// dropped.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    // Reads bytes i and i + 1, so the caller must check that both exist. The casts to unsigned
    // char keep bytes above 0x7F from being sign-extended into the other half.
    auto unit = [&](size_t i) -> char16_t {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // The second unit of a pair ends at i + 3, hence that bound. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. A high surrogate without a low one stays as it is and
        // becomes U+FFFD in appendUtf8.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                // Skips the low surrogate, which would otherwise be read again as a character of
                // its own.
                i += 2;
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

// A recursive-descent reader of the old-style syntax. On a malformed entry it records the
// problem and skips to the next ";" so the entries after it are still read.
class OldStyleReader {
  public:
    // Keeps a view, not a copy, so the text must outlive the reader.
    explicit OldStyleReader(std::string_view text) : s_(text) {}

    // Ends for any input: recover() moves past a semicolon or to the end of the text, so a failed
    // entry cannot be tried twice. Call it once per reader, since the result is moved out.
    StringsParseResult run() {
        for (;;) {
            skipSpaceAndComments();
            if (pos_ >= s_.size()) {
                break;
            }
            if (!readEntry()) {
                recover();
            }
        }
        return std::move(result_);
    }

  private:
    // Stores an entry only after its ";" has been read; a repeated key overwrites the earlier
    // value. On failure the cursor stays where the problem was found, and recover() continues from
    // there.
    bool readEntry() {
        std::string key, value;
        if (!readToken(key)) {
            return fail("expected a quoted key");
        }
        skipSpaceAndComments();
        if (peek() == ';') {  // `"key";` maps the key to itself
            ++pos_;
            result_.table[key] = key;
            return true;
        }
        if (peek() != '=') {
            return fail("expected '=' after key \"" + key + "\"");
        }
        ++pos_;
        skipSpaceAndComments();
        if (!readToken(value)) {
            return fail("expected a quoted value for key \"" + key + "\"");
        }
        skipSpaceAndComments();
        // In `"a" = "1" "b" = "2";` this check fails at "b", and recover() then skips to the
        // semicolon after "2", so neither entry is stored.
        if (peek() != ';') {
            return fail("expected ';' after the value of \"" + key + "\"");
        }
        ++pos_;
        result_.table[key] = value;
        return true;
    }

    // Quoted text may be empty, but an empty unquoted word means that no token starts here. Pass
    // an empty string, since the quoted branch appends to it.
    bool readToken(std::string &out) {
        if (peek() == '"') {
            return readQuoted(out);
        }
        // Unquoted words are allowed by the old-style syntax.
        size_t start = pos_;
        while (pos_ < s_.size() && isWordChar(s_[pos_])) {
            ++pos_;
        }
        out.assign(s_.substr(start, pos_ - start));
        return !out.empty();
    }

    static bool isWordChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' ||
               c == ':' || c == '/' || c == '-';
    }

    // Copies bytes unchanged up to the closing quote, line breaks included. Multi-byte UTF-8
    // passes through intact because none of its bytes can equal a quote or a backslash.
    bool readQuoted(std::string &out) {
        ++pos_;  // opening quote
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // A backslash at the very end has nothing to escape; readEscape needs at least one
            // more character.
            if (pos_ >= s_.size()) {
                break;
            }
            readEscape(out);
        }
        return false;  // unterminated text
    }

    void readEscape(std::string &out) {
        char e = s_[pos_++];
        switch (e) {
            case 'n':
                out.push_back('\n');
                return;
            case 't':
                out.push_back('\t');
                return;
            case 'r':
                out.push_back('\r');
                return;
            case 'a':
                out.push_back('\a');
                return;
            case 'b':
                out.push_back('\b');
                return;
            case 'f':
                out.push_back('\f');
                return;
            case 'v':
                out.push_back('\v');
                return;
            case 'U':
            case 'u':
                appendUtf8(out, readHexCodePoint());
                return;
            default:
                break;
        }
        // Takes up to three octal digits as a code point, not as a raw byte: \101 is 1, 8, 65, the
        // letter A, while \351 is 233 and is written as the two bytes C3 A9.
        if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            for (int i = 0; i < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++i) {
                v = v * 8 + static_cast<unsigned>(s_[pos_++] - '0');
            }
            appendUtf8(out, v);
            return;
        }
        out.push_back(e);  // \" \\ \' and any other character stand for themselves
    }

    // Up to four hex digits; a high surrogate followed by \U and a low one forms one character.
    char32_t readHexCodePoint() {
        char32_t v = readHexDigits();
        if (v >= 0xD800 && v <= 0xDBFF && s_.substr(pos_, 2) == "\\U") {
            size_t save = pos_;
            pos_ += 2;
            char32_t low = readHexDigits();
            if (low >= 0xDC00 && low <= 0xDFFF) {
                return 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
            }
            // Goes back so that the second escape is read on its own: \UD83D\U0041 becomes U+FFFD
            // followed by A.
            pos_ = save;
        }
        return v;
    }

    // Stops at the first character that is not a hex digit, or after four digits: in \U00e9a the
    // final a stays ordinary text.
    char32_t readHexDigits() {
        char32_t v = 0;
        for (int i = 0;
             i < 4 && pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]));
             ++i) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[pos_++])));
            v = v * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        return v;
    }

    void skipSpaceAndComments() {
        while (pos_ < s_.size()) {
            if (std::isspace(static_cast<unsigned char>(s_[pos_]))) {
                ++pos_;
            } else if (s_.substr(pos_, 2) == "//") {
                auto nl = s_.find('\n', pos_);
                pos_ = nl == std::string_view::npos ? s_.size() : nl + 1;
            } else if (s_.substr(pos_, 2) == "/*") {
                auto end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    // Must come before the cursor moves, so that the reported line is the one
                    // where the comment starts.
                    fail("unterminated comment");
                    pos_ = s_.size();
                } else {
                    pos_ = end + 2;
                }
            } else {
                break;
            }
        }
    }

    // Looks at plain bytes, so a semicolon inside quoted text or a comment also ends the skipping.
    void recover() {
        auto semi = s_.find(';', pos_);
        pos_ = semi == std::string_view::npos ? s_.size() : semi + 1;
    }

    // Keeps the first problem and ignores later ones. The false result lets readEntry report and
    // leave in one statement.
    bool fail(const std::string &why) {
        if (result_.error.empty()) {
            result_.error = why + " at line " + std::to_string(lineOf(pos_));
        }
        return false;
    }

    // Counts from 1 by scanning from the start of the text. fail() calls it for the first problem
    // only, so the scan happens at most once per parse.
    size_t lineOf(size_t at) const {
        size_t line = 1;
        for (size_t i = 0; i < at && i < s_.size(); ++i) {
            line += s_[i] == '\n';
        }
        return line;
    }

    // The '\0' at the end matches none of the expected delimiters, so callers can compare without
    // a bounds check.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    std::string_view s_;
    size_t pos_ = 0;
    StringsParseResult result_;
};

bool isPropertyListText(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    return text.substr(i, 5) == "<?xml" || text.substr(i, 7) == "<plist";
}

// Entries whose value is not a text are left out while the rest are kept; the first such key is
// named in the error. A failed parse or a root of another kind gives an empty table.
StringsParseResult tableFromPlist(std::string_view bytes) {
    StringsParseResult result;
    std::string why;
    auto value = parsePlist(bytes, &why);
    if (!value || !value->asDictionary()) {
        result.error = value ? "property list root is not a dictionary" : why;
        return result;
    }
    for (const auto &[key, item] : *value->asDictionary()) {
        if (const std::string *s = item.asString()) {
            result.table[key] = *s;
        } else if (result.error.empty()) {
            result.error = "value of \"" + key + "\" is not a text";
        }
    }
    return result;
}

}  // namespace

std::string decodeTextBytes(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        return utf16ToUtf8(bytes.substr(2), false);
    }
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
        return utf16ToUtf8(bytes.substr(2), true);
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    return std::string(bytes);
}

// The binary form is tested on the raw bytes, before decoding could change them.
StringsParseResult parseStringsTable(std::string_view bytes) {
    if (bytes.substr(0, 6) == "bplist") {
        return tableFromPlist(bytes);
    }
    // This local must live until run() returns, as the reader only views it.
    std::string text = decodeTextBytes(bytes);
    if (isPropertyListText(text)) {
        return tableFromPlist(text);
    }
    return OldStyleReader(text).run();
}

}  // namespace platform
