// The strings tables shipped in the bundle (and the long texts of the layout tests): every
// text of the installer in every language, translated, with the placeholders, links and
// markup of the built-in English default.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "installer/shell/installer_config.h"
#include "platform/core/files.h"
#include "platform/core/strings_table.h"

namespace {

// Every key of the strings table but PRIVACY and EULA, which are addresses that init.txt
// supplies when a table has none.
const char *const kKeys[] = {"PRODUCT_NAME",
                             "INSTALL_INFO",
                             "Install",
                             "DOWNLOADING",
                             "ReInstall",
                             "INSTALL_Faild",
                             "Download_FaildAndURL",
                             "EXIT_TITLE",
                             "EXIT_INFO",
                             "ALERT_YES",
                             "ALERT_NO",
                             "HAD_RUNNING",
                             "HAD_RUNNING_INFO",
                             "ALERT_OK",
                             "STARTED_TITLE",
                             "STARTED_INFO",
                             "STARTED_RETRY",
                             "REINSTALL_TITLE",
                             "REINSTALL_TITLE_SIZE",
                             "REINSTALL_INFO",
                             "REINSTALL_INFO_SIZE",
                             "STARTAPP",
                             "CLOSE",
                             "CYCLEIMG_PRE",
                             "WINDOW_TITLE",
                             "PAGE_OF"};
// Values that are the same in every language.
const char *const kNotTranslated[] = {"REINSTALL_TITLE_SIZE", "REINSTALL_INFO_SIZE", "CYCLEIMG_PRE",
                                      "WINDOW_TITLE", "PAGE_OF"};

struct Table {
    const char *language;
    std::string path;
    bool arabic;
};
const Table kTables[] = {
    {"en", HOIST_BUNDLE_SOURCE "/en.lproj/Localizable.strings", false},
    {"ar", HOIST_BUNDLE_SOURCE "/ar.lproj/Localizable.strings", true},
    {"en_XA", HOIST_SHELL_FIXTURES "/en_XA.lproj/Localizable.strings", false},
};

// The placeholders, link tags and span tags of a text, in order.
std::vector<std::string> markup(const std::string &text) {
    static const std::regex pieces(R"(%@|%d|<a href="%@">|</a>|<span style="[^"]*">|</span>)");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pieces);
         it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

// Letters of the Arabic block, U+0600 to U+06FF, begin with the UTF-8 bytes D8 to DB.
bool hasArabicLetters(const std::string &text) {
    for (unsigned char c : text) {
        if (c >= 0xD8 && c <= 0xDB)
            return true;
    }
    return false;
}

bool isTranslated(const std::string &key) {
    for (const char *same : kNotTranslated) {
        if (key == same)
            return false;
    }
    return true;
}

TEST(ShippedStringsTables, EveryTextInEveryLanguageWithTheDefaultsMarkup) {
    const auto english = platform::parseStringsTable(*platform::readWholeFile(kTables[0].path));
    for (const Table &table : kTables) {
        const auto bytes = platform::readWholeFile(table.path);
        ASSERT_TRUE(bytes.has_value()) << table.path;
        const platform::StringsParseResult parsed = platform::parseStringsTable(*bytes);
        EXPECT_EQ(parsed.error, "") << table.language;
        for (const std::string key : kKeys) {
            const auto entry = parsed.table.find(key);
            ASSERT_NE(entry, parsed.table.end()) << table.language << " " << key;
            const std::string &text = entry->second;
            EXPECT_FALSE(text.empty()) << table.language << " " << key;
            if (std::string(table.language) != "en") {  // "Install" may be its own key
                EXPECT_NE(text, key) << table.language << " " << key;  // would count as missing
            }
            const std::string reference =
                hoist::builtInDefault(key).value_or(english.table.at(key));
            EXPECT_EQ(markup(text), markup(reference)) << table.language << " " << key;
            if (table.arabic && isTranslated(key)) {
                EXPECT_TRUE(hasArabicLetters(text)) << key << ": " << text;
            }
        }
    }
}

}  // namespace
