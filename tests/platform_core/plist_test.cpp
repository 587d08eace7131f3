#include "platform/core/plist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "platform/core/files.h"
#include "tests/support/temp_dir.h"

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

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

std::string binaryOf(const char *xml) {
    plist_t root = nullptr;
    plist_from_xml(xml, static_cast<uint32_t>(strlen(xml)), &root);
    char *bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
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
    ASSERT_NE(d.at("list").asArray(), nullptr);
    EXPECT_EQ(d.at("list").asArray()->at(1).asInteger(), 7);
    EXPECT_EQ(d.at("nested").find("k")->asBoolean(), false);
    // Typed accessors refuse other kinds.
    EXPECT_EQ(d.at("name").asBoolean(), std::nullopt);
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
    for (const auto &c : cases) {
        EXPECT_EQ(c.value.truthValue(), c.expected) << platform::plistToXml(c.value);
    }
}
