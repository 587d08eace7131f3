/*
 * Checks that string tables in the quoted "key" = "value"; syntax, in UTF-8 or UTF-16, and in
 * property list form all turn into the same map from key to text. The result carries a table and
 * an error side by side, so a damaged file can give both. Good input is compared as a whole map,
 * damaged input key by key.
 */
#include "platform/core/strings_table.h"

#include <gtest/gtest.h>

using platform::parseStringsTable;

namespace {

// Widens each character with a zero byte, which is correct for ASCII only. The byte order mark
// goes first: "k" becomes FE FF 00 6B in big-endian order.
std::string utf16(const std::string &ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (bigEndian) {
            out.push_back('\0');
            out.push_back(c);
        } else {
            out.push_back(c);
            out.push_back('\0');
        }
    }
    return out;
}

}  // namespace

TEST(StringsTable, OldStyleSyntaxWithCommentsAndEscapes) {
    const std::string text = R"(/* A block comment
   over two lines */
"plain" = "Install";   // a line comment
"quote" = "Click \"OK\" to check.";
"controls" = "a\tb\nc\\d";
"unicode" = "caf\U00e9 \U0647";
"surrogates" = "\Ud83d\Ude00";
"octal" = "\101\102";
unquoted_key = "bare words are allowed";
"self";
"html" = "<span style=\"color:#666666;\">x</span>";
)";
    // The raw literal leaves the escapes for the parser to decode. \Ud83d\Ude00 is a surrogate
    // pair for the single character U+1F600, four bytes in UTF-8, and octal \101 is 65, the letter
    // A. "self" has no value and stands for itself.
    auto r = parseStringsTable(text);
    EXPECT_EQ(r.error, "");
    const std::map<std::string, std::string> expected = {
        {"plain", "Install"},
        {"quote", "Click \"OK\" to check."},
        {"controls", "a\tb\nc\\d"},
        {"unicode", "caf\xC3\xA9 \xD9\x87"},
        {"surrogates", "\xF0\x9F\x98\x80"},
        {"octal", "AB"},
        {"unquoted_key", "bare words are allowed"},
        {"self", "self"},
        {"html", "<span style=\"color:#666666;\">x</span>"},
    };
    EXPECT_EQ(r.table, expected);
}

TEST(StringsTable, EncodingsAndPropertyListTables) {
    const std::string entry = "\"k\" = \"v\";";
    const std::string plistTable =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>k</key><string>v</string></dict></plist>";
    for (const std::string &bytes :
         {entry, "\xEF\xBB\xBF" + entry, utf16(entry, false), utf16(entry, true), plistTable}) {
        auto r = parseStringsTable(bytes);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.table, (platform::StringsTable{{"k", "v"}}));
    }
}

TEST(StringsTable, MalformedFileKeepsTheEntriesThatCanBeRead) {
    const std::string text = R"("first" = "one";
"broken" = "two"
"third" = "three";
"missing value" = ;
"last" = "four";
"unterminated" = "five)";
    auto r = parseStringsTable(text);
    EXPECT_NE(r.error.find("line 3"), std::string::npos) << r.error;
    EXPECT_EQ(r.table.at("first"), "one");
    // Reaching "last" requires the parser to recover from both the missing semicolon and the
    // missing value.
    EXPECT_EQ(r.table.at("last"), "four");
    EXPECT_EQ(r.table.count("missing value"), 0u);
    EXPECT_EQ(r.table.count("unterminated"), 0u);
}

TEST(StringsTable, PropertyListThatIsNotATableOfTexts) {
    auto r = parseStringsTable("<plist><array><string>x</string></array></plist>");
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.table.empty());
}
