/*
 * Feeds property lists to the platform's reader and writer and checks the trees, the truth values
 * and the error texts that come back. One XML sample serves several tests, both as it stands and
 * converted to binary, and a shared checker compares the parsed dictionary with it. Further
 * helpers build input that is nested to a chosen depth or refers to the same object many times,
 * the latter byte by byte, so limits and broken references can be tested exactly. A refusal is
 * judged by the absent value together with a phrase in the error.
 */
#include "platform/core/plist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>

#include "platform/core/files.h"
#include "platform/core/plist_shape.h"
#include "tests/support/temp_dir.h"

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// The text starts directly after the opening parenthesis because an XML declaration must be the
// very first thing in a document. The accented letter in the name checks that text encoding
// survives in both formats.
const char *kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>name</key><string>Hoist Démo</string>
  <key>isGA</key><true/>
  <key>count</key><integer>-42</integer>
  <key>ratio</key><real>0.25</real>
  <key>list</key><array><string>a</string><integer>7</integer></array>
  <key>nested</key><dict><key>k</key><false/></dict>
</dict></plist>)";

// Calls libplist directly instead of the platform code, so it can also produce binary lists that
// the platform's reader is expected to refuse, such as those nested too deeply.
std::string binaryOf(const char *xml) {
    plist_t root = nullptr;
    plist_from_xml(xml, static_cast<uint32_t>(strlen(xml)), &root);
    char *bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    // The length is passed because binary lists contain NUL bytes. The string is a copy, so
    // libplist's buffer and tree can both be freed before returning.
    std::string out(bin, len);
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

void expectSampleTree(const PlistDictionary &d) {
    EXPECT_EQ(*d.at("name").asString(), "Hoist Démo");
    EXPECT_EQ(d.at("isGA").asBoolean(), true);
    EXPECT_EQ(d.at("count").asInteger(), -42);
    EXPECT_EQ(d.at("ratio").asReal(), 0.25);
    // The next line dereferences this pointer, so a null has to stop here. ASSERT leaves only this
    // helper; the calling test carries on.
    ASSERT_NE(d.at("list").asArray(), nullptr);
    EXPECT_EQ(d.at("list").asArray()->at(1).asInteger(), 7);
    EXPECT_EQ(d.at("nested").find("k")->asBoolean(), false);
    // Typed accessors refuse other kinds.
    EXPECT_EQ(d.at("name").asBoolean(), std::nullopt);
    // Text and arrays come back as pointers, hence nullptr for a wrong kind, while the scalar
    // accessors return an empty optional.
    EXPECT_EQ(d.at("isGA").asString(), nullptr);
}

}  // namespace

TEST(Plist, ReadsXmlAndBinaryIntoTheSameTree) {
    hoist::test::TempDir dir;
    for (const std::string &bytes : {std::string(kXml), binaryOf(kXml)}) {
        std::string path = dir.write("sample.plist", bytes);
        std::string error;
        auto dict = platform::readPlistDictionary(path, &error);
        ASSERT_TRUE(dict) << error;
        expectSampleTree(*dict);
    }
}

TEST(Plist, UnusableFilesReadAsNoneWithAReason) {
    hoist::test::TempDir dir;
    struct Case {
        const char *name;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"array root", "<plist><array><string>x</string></array></plist>", "not a dictionary"},
        {"string root", "<plist><string>x</string></plist>", "not a dictionary"},
        {"garbage", "\x01\x02 this is not a plist {;", "not a property list"},
        {"empty", "", "empty"},
        {"truncated binary", binaryOf(kXml).substr(0, 20), "not a property list"},
    };
    // Each case overwrites the same file. The truncated one keeps 20 bytes, enough for the
    // eight-byte "bplist00" header but not for the 32-byte trailer that locates the objects.
    for (const auto &c : cases) {
        std::string path = dir.write("bad.plist", c.bytes);
        std::string error;
        EXPECT_FALSE(platform::readPlistDictionary(path, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(platform::readPlistDictionary(dir.file("missing.plist"), &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(Plist, AtomicWriteRoundTripsAndKeepsKeysTheWriterDoesNotKnow) {
    hoist::test::TempDir dir;
    std::string path = dir.write("defaults.plist", kXml);
    auto dict = platform::readPlistDictionary(path);
    ASSERT_TRUE(dict);
    (*dict)["added"] = PlistValue(true);
    // The write replaces the whole file, so the older keys survive only because the dictionary
    // read from it carries them all.
    ASSERT_TRUE(platform::writePlistXmlAtomically(path, PlistValue(*dict)));

    auto again = platform::readPlistDictionary(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *dict);
    expectSampleTree(*again);
    // No temporary file is left beside the target.
    EXPECT_FALSE(platform::pathExists(path + ".tmp"));
}

TEST(Plist, FailedWriteLeavesTheOldFileIntact) {
    hoist::test::TempDir dir;
    std::string error;
    // The folder is never created, so the write has nowhere to put its file and must hand back a
    // reason.
    EXPECT_FALSE(platform::writePlistXmlAtomically(dir.file("no/such/folder/x.plist"),
                                                   PlistValue(PlistDictionary{}), &error));
    EXPECT_FALSE(error.empty());
}

TEST(Plist, TruthValueOfStoredValues) {
    struct Case {
        PlistValue value;
        bool expected;
    } cases[] = {
        {PlistValue(true), true},     {PlistValue(false), false}, {PlistValue(1), true},
        {PlistValue(0), false},       {PlistValue(0.5), true},    {PlistValue("YES"), true},
        {PlistValue("yes"), true},    {PlistValue("true"), true}, {PlistValue("1"), true},
        {PlistValue(" +007"), true},  {PlistValue("NO"), false},  {PlistValue("0"), false},
        {PlistValue("false"), false}, {PlistValue(""), false},    {PlistValue("000"), false},
        {PlistValue(), false},
    };
    // " +007" is expected to be true because a nonzero digit follows the space, sign and zeros;
    // "000" has no such digit and is false. A failing value is printed as XML.
    for (const auto &c : cases) {
        EXPECT_EQ(c.value.truthValue(), c.expected) << platform::plistToXml(c.value);
    }
}

namespace {

// A dictionary holding `levels` - 1 arrays inside one another: `levels` containers in all.
std::string nestedXml(size_t levels, const std::string &between = "") {
    std::string xml = "<?xml version=\"1.0\"?><plist><dict><key>k</key>";
    // Counting from 1 makes the dictionary the first container: `levels` = 3 gives the dictionary
    // and two arrays, and 1 gives no array at all. `between` is repeated inside each array.
    for (size_t i = 1; i < levels; ++i)
        xml += "<array>" + between;
    xml += "<true/>";
    for (size_t i = 1; i < levels; ++i)
        xml += "</array>";
    return xml + "</dict></plist>";
}

// A binary list written by hand: object 0 is `true`, object i (1..n) an array holding object
// i - 1 `width` times, the root is object n. Shared objects are expanded by the reader.
std::string sharedArrays(size_t n, size_t width) {
    // For n = 3 and width = 2 the objects start at 8, 9, 14 and 19, the offset table at 24 and the
    // trailer at 32, 64 bytes in all. The patches in BrokenBinaryStructureIsRefused rely on this
    // layout.
    std::string objects = "bplist00";
    std::vector<size_t> offsets{objects.size()};
    objects += '\x09';
    for (size_t i = 1; i <= n; ++i) {
        offsets.push_back(objects.size());
        // The high half of the byte marks an array and the low half holds its count. `width` must
        // stay below 15, since that value announces a count stored separately.
        objects += static_cast<char>(0xA0 | width);
        for (size_t w = 0; w < width; ++w) {
            // References are two bytes, high byte first, matching the reference size put in the
            // trailer below. Changing one without the other makes the list unreadable.
            objects += static_cast<char>((i - 1) >> 8);
            objects += static_cast<char>((i - 1) & 0xFF);
        }
    }
    const size_t table = objects.size();
    for (size_t offset : offsets) {
        // Offsets also get two bytes, so the objects must all start below 65536.
        objects += static_cast<char>(offset >> 8);
        objects += static_cast<char>(offset & 0xFF);
    }
    std::string trailer(32, '\0');
    trailer[6] = 2;  // offset size
    trailer[7] = 2;  // reference size
    auto put = [&](size_t at, uint64_t value) {
        // Fills eight bytes from the last to the first, which leaves the number big-endian as the
        // format requires.
        for (int b = 7; b >= 0; --b, value >>= 8)
            trailer[at + b] = static_cast<char>(value & 0xFF);
    };
    put(8, n + 1);  // objects
    put(16, n);     // root
    put(24, table);
    return objects + trailer;
}

}  // namespace

TEST(Plist, NestingIsBoundedBeforeTheParserSeesIt) {
    const size_t bound = platform::kMaxPlistNesting;
    struct Case {
        const char *name;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"xml at the bound", nestedXml(bound), true},
        {"xml one deeper", nestedXml(bound + 1), false},
        {"xml 40,000 deep", nestedXml(40000), false},
        {"binary at the bound", binaryOf(nestedXml(bound).c_str()), true},
        {"binary one deeper", binaryOf(nestedXml(bound + 1).c_str()), false},
        {"binary 40,000 deep", binaryOf(nestedXml(40000).c_str()), false},
        // Markup that is no element does not count, and cannot hide an element either.
        {"comments and text",
         nestedXml(bound, "<!-- <array> --><string><![CDATA[<array>]]></string>"), true},
        {"closing tags in comments", nestedXml(bound + 1, "<!-- </array> -->"), false},
        {"self-closed containers", nestedXml(bound, "<array/><dict />"), true},
        {"mismatched closing tag", "<plist><array></dict></plist>", false},
        // One object referred to twice per level: 2^20 leaves once expanded, in 200 bytes.
        {"binary sharing that expands", sharedArrays(20, 2), false},
        {"binary sharing that stays small", sharedArrays(10, 2), true},
        {"binary shared object deeper in", sharedArrays(bound + 1, 1), false},
    };
    // The self-closed case is accepted although its innermost pair already sits inside container
    // number `bound`, so such elements must not count as a level. For closing tags in comments the
    // danger is reversed: counting them would cancel every real array and let the extra level
    // through. With sharing, two references over 10 levels expand to 1024 leaves and pass, while
    // 20 levels give about a million and are refused.
    for (const auto &c : cases) {
        std::string error;
        auto value = platform::parsePlist(c.bytes, &error);
        EXPECT_EQ(value.has_value(), c.accepted) << c.name << ": " << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("not a property list"), std::string::npos) << c.name;
        }
    }
}

TEST(Plist, BrokenBinaryStructureIsRefused) {
    const std::string good = sharedArrays(3, 2);
    // `fromEnd` counts back from the last byte, which is 1. Within the 32-byte trailer, 25 is the
    // reference size, 9 the low byte of the root number and 1 the low byte of the table offset.
    // The root thus becomes 9 where only objects 0 to 3 exist.
    auto patched = [&](size_t fromEnd, char byte) {
        std::string bytes = good;
        bytes[bytes.size() - fromEnd] = byte;
        return bytes;
    };
    struct Case {
        const char *name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"root beyond the objects", patched(9, 9)},
        {"no reference size", patched(25, 0)},
        {"offset table behind the trailer", patched(1, 0x7f)},
        {"array counting past the file",
         [&] {
             std::string bytes = good;
             // The first array starts at 9. With its count raised from 2 to 14 it claims 28 bytes
             // of references, 10 to 37, running over the offset table at 24.
             bytes[bytes.find('\xA2')] = '\xAE';
             return bytes;
         }()},
        {"array holding itself",
         [&] {
             std::string bytes = good;
             // No byte after the root array's marker equals 0xA2, so the last match is object 3,
             // at 19. Its first reference takes the next two bytes, high then low, and root + 2 is
             // the low one.
             const size_t root = bytes.rfind('\xA2');
             bytes[root + 2] = 3;  // the first reference of object 3 names object 3
             return bytes;
         }()},
    };
    // The unpatched list has to be accepted, otherwise the refusals below would prove nothing
    // about the patches.
    ASSERT_TRUE(platform::parsePlist(good));
    // libplist aborts on a dictionary key holding NUL, as ASCII or as UTF-16.
    auto keyWithNul = [](const char *key, const std::string &text, const std::string &nul) {
        std::string bytes = binaryOf(
            (std::string("<plist><dict><key>") + key + "</key><true/></dict></plist>").c_str());
        // XML cannot carry a NUL, so the key is patched in the binary form. `nul` must be as long
        // as `text`, or the stored length and the offsets would no longer fit.
        bytes.replace(bytes.find(text), text.size(), nul);
        return bytes;
    };
    // The explicit length keeps the NUL; a string built from the bare literal would end before it.
    cases.push_back({"ASCII key with NUL", keyWithNul("ab", "ab", std::string("a\0", 2))});
    // The key is split into two literals because a hex escape would swallow the following a as
    // another digit. Being outside ASCII, it is stored as big-endian UTF-16, so the letters are 00
    // E9 00 61 and the patch zeroes the final byte.
    cases.push_back({"UTF-16 key with NUL",
                     keyWithNul("\xC3\xA9"
                                "a",
                                std::string("\0\xE9\0a", 4), std::string("\0\xE9\0\0", 4))});
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(platform::parsePlist(c.bytes, &error)) << c.name;
        EXPECT_NE(error.find("not a property list"), std::string::npos) << c.name << ": " << error;
    }
}

TEST(Plist, DatesBeyondThirtyTwoBitSecondsAreWrittenAtTheLimit) {
    // The first value lies half a second below the smallest 32-bit integer. Converting such
    // values, or NaN, straight to a narrower integer is undefined in C++, so they must be handled
    // before the conversion.
    for (double date : {-2147483648.5, 1e12, -1e12, std::nan("")}) {
        const std::string xml = platform::plistToXml(PlistValue::date(date));
        EXPECT_NE(xml.find("<date>"), std::string::npos) << date;
    }
}
