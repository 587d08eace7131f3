// The growable buffer and the text helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "installer/dlengine/dlbuffer.h"
#include "installer/dlengine/dlinfo.h"
#include "installer/dlengine/dltext.h"

namespace {

// Checks the growable buffer through its data pointer, length, capacity and text, then the text
// helpers, mostly with tables of inputs and expected results that one loop walks. The buffer tests
// free what dlbuffer_new gives them, and the filename tests hand over writable storage because the
// helpers store their results there. Checks inside the loops use EXPECT and print the row's input,
// so one failing row does not hide the rows after it.
TEST(DlBuffer, GrowsInStepsAndKeepsItsBlockWhenEmptied) {
    dlbuffer *buf = dlbuffer_new();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(dlbuffer_data(buf), nullptr);
    EXPECT_EQ(dlbuffer_len(buf), 0u);
    ASSERT_EQ(dlbuffer_write(buf, "abc", 3), 0);
    EXPECT_EQ(buf->cap, DLBUFFER_STEP);
    EXPECT_STREQ(dlbuffer_text(buf), "abc");

    // Data of more than a step takes several steps at once; len < cap leaves room for a NUL.
    std::string big(DLBUFFER_STEP * 2, 'x');
    ASSERT_EQ(dlbuffer_write(buf, big.data(), big.size()), 0);
    // The 3 bytes already held plus two steps of data need more than two steps, so the capacity
    // goes from one step to three.
    EXPECT_EQ(buf->cap, DLBUFFER_STEP * 3);
    EXPECT_EQ(dlbuffer_len(buf), big.size() + 3);

    // The old pointer is kept to show that setting the length to 0 neither frees nor moves the
    // storage.
    char *block = dlbuffer_data(buf);
    dlbuffer_set_len(buf, 0);
    EXPECT_EQ(dlbuffer_data(buf), block);
    EXPECT_EQ(buf->cap, DLBUFFER_STEP * 3);
    EXPECT_STREQ(dlbuffer_text(buf), "");
    dlbuffer_free(buf);
    dlbuffer_free(nullptr);
}

TEST(DlBuffer, ExactStepNeedsRoomForTheTerminator) {
    dlbuffer *buf = dlbuffer_new();
    std::string step(DLBUFFER_STEP, 'y');
    ASSERT_EQ(dlbuffer_write(buf, step.data(), step.size()), 0);
    EXPECT_EQ(buf->cap, DLBUFFER_STEP * 2);  // a full step leaves no room for the NUL
    dlbuffer_free(buf);
}

TEST(DlText, UrlIsHttp) {
    struct Case {
        const char *url;
        bool http;
    } cases[] = {
        {"http://a/b", true},
        {"https://a/b", true},
        {"HTTPS://a/b", false},
        {"example.com/file.zip", true},
        {"ftp://a/b", false},
        {"file:///tmp/x", false},
        {"", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(url_is_http(c.url), c.http) << c.url;
    }
}

// The number is read after the first run of spaces, so the protocol version does not matter. A
// word there that is no number gives 0, a line without a space gives -1.
TEST(DlText, HttpStatusCode) {
    struct Case {
        const char *text;
        int code;
    } cases[] = {
        {"HTTP/1.1 206 Partial Content\r\n", 206},
        {"HTTP/2 200\r\n", 200},
        {"HTTP/1.1   404 Not Found", 404},
        {"HTTP/1.1 abc", 0},
        {"nospace", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(http_status_code(c.text), c.code) << c.text;
    }
}

TEST(DlText, FindNocase) {
    const char *text = "Date: x\r\ncontent-LENGTH: 12\r\n";
    // The result points at the start of the match, not behind it: "Date: x" and its line end take
    // 7 + 2 = 9 bytes.
    EXPECT_EQ(find_nocase(text, "Content-Length: "), text + 9);
    EXPECT_EQ(find_nocase(text, "filename="), nullptr);
    EXPECT_EQ(find_nocase("ab", "abc"), nullptr);
}

// Quotes and the line end are dropped and percent codes decoded. A decoded slash stays in the name
// here; filename_from_url is what cuts at it.
TEST(DlText, FilenameClean) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"\"report%20final.zip\"\r\n", "report final.zip"},
        {"abc%41", "abcA"},
        {"plain.zip", "plain.zip"},
        {"name.zip%", "name.zip"},  // a trailing lone "%" ends the name before it
        {"name%4", "name"},         // fewer than two characters after "%"
        {"a%zzb", "a"},             // no hex digit gives byte 0: the name ends
        {"a%2Fb.zip", "a/b.zip"},
        {"x.zip\r\nnext: 1", "x.zip"},
        {"ab\n", "a"},  // the character in front of a bare line feed is not taken
        {"\"q\"tail", "q"},
    };
    for (const Case &c : cases) {
        char buf[128];
        strcpy(buf, c.in);
        EXPECT_STREQ(filename_clean(buf), c.out) << c.in;
    }
}

TEST(DlText, FilenameCleanCutsAtItsScratchSize) {
    std::string longname(2000, 'n');
    std::string buf = longname;
    filename_clean(buf.data());
    // The string object still counts 2000 characters, so strlen is used to find the terminator
    // that the cut put in.
    EXPECT_EQ(strlen(buf.c_str()), static_cast<size_t>(DL_NAME_SCRATCH - 1));
}

// A slash that appears only through decoding also separates, so "a%2Fb.zip" gives "b.zip". A last
// part of two dots, plain or encoded, gives an empty name, and a query string stays part of the
// name.
TEST(DlText, FilenameFromUrl) {
    struct Case {
        const char *url;
        const char *name;
    } cases[] = {
        {"http://h/dir/setup.zip", "setup.zip"},
        {"http://h/dir/", ""},
        {"http://h/a%2Fb.zip", "b.zip"},
        {"http://h/setup.zip?x=1", "setup.zip?x=1"},
        {"http://h/..", ""},
        {"http://h/%2e%2e", ""},
        {"noslash.bin", "noslash.bin"},
    };
    for (const Case &c : cases) {
        dlinfo *info = static_cast<dlinfo *>(calloc(1, sizeof(dlinfo)));
        strcpy(info->url, c.url);
        // In zeroed memory an untouched filename would look like a correct empty result; the old
        // text shows that the field is really overwritten.
        strcpy(info->filename, "stale");
        filename_from_url(info);
        EXPECT_STREQ(info->filename, c.name) << c.url;
        free(info);
    }
}

TEST(DlText, FilenameFromUrlKeepsAtMost255Bytes) {
    dlinfo *info = static_cast<dlinfo *>(calloc(1, sizeof(dlinfo)));
    std::string url = "http://h/" + std::string(600, 'z');
    strcpy(info->url, url.c_str());
    filename_from_url(info);
    // The last byte of the field is kept for the NUL, so the 600 characters are cut to one less
    // than its size.
    EXPECT_EQ(strlen(info->filename), DL_FILENAME_SIZE - 1);
    free(info);
}

// Leading blanks are skipped and reading stops at the line end. INT64_MAX itself is accepted, and
// one more is refused instead of wrapping round.
TEST(DlText, ParseInt64RefusesSignsAndOverflow) {
    struct Case {
        const char *text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"123\r\n", true, 123},
        {" 42", true, 42},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"99999999999999999999999", false, 0},
        {"-5", false, 0},
        {"abc", false, 0},
    };
    for (const Case &c : cases) {
        int64_t value = 0;
        EXPECT_EQ(parse_int64(c.text, &value), c.ok) << c.text;
        // On a refusal only the return value is checked; the output is not part of what this test
        // promises.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// The unit is matched without case and blanks around the numbers are allowed. Both ends are
// inclusive, so "0-0/1" is one byte. A "*" in either place, a last before the first, a missing
// total or an overflowing number is refused.
TEST(DlText, ParseContentRangeReadsAllThreeParts) {
    struct Case {
        const char *text;
        bool ok;
        int64_t first, last, total;
    } cases[] = {
        {" bytes 2000000-3999999/4000500\r\n", true, 2000000, 3999999, 4000500},
        {"Bytes 0-0/1", true, 0, 0, 1},
        {"bytes 5 - 9 / 10", true, 5, 9, 10},
        {"bytes */4000000", false, 0, 0, 0},
        {"bytes 0-99/*", false, 0, 0, 0},
        {"bytes 9-5/10", false, 0, 0, 0},
        {"bytes 0-99", false, 0, 0, 0},
        {"items 0-99/100", false, 0, 0, 0},
        {"bytes -5-9/10", false, 0, 0, 0},
        {"bytes 0-99999999999999999999/1", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // No accepted row expects -1, so a part that the parser left unset would show up.
        int64_t first = -1, last = -1, total = -1;
        EXPECT_EQ(parse_content_range(c.text, &first, &last, &total), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
            EXPECT_EQ(total, c.total) << c.text;
        }
    }
}

}  // namespace
