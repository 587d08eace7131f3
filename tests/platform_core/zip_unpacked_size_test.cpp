// What ZIP entries really unpack to, whatever their headers declare: honest and lying bombs
// (the honest one checked against unzip itself), stored entries, and what cannot be measured.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/task.h"
#include "platform/core/zip_unpacked_size.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_bomb.h"
#include "tests/support/zip_builder.h"

namespace hoist {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// An empty size means the entry could not be measured or went past the limit; error then tells
// which.
struct Measured {
    std::optional<uint64_t> size;
    std::string error;
};

// The archive must hold exactly one entry. Any other count returns the text "no single entry",
// which no case expects, so a fixture broken that way cannot pass as a refusal.
Measured measure(const std::string &archive, uint64_t limit) {
    platform::ZipMemorySource source(archive);
    auto entries = platform::readZipDirectory(source);
    if (!entries || entries->size() != 1)
        return {std::nullopt, "no single entry"};
    Measured m;
    m.size = platform::zipUnpackedSize(source, entries->front(), limit, &m.error);
    return m;
}

TEST(ZipUnpackedSize, TheStreamCountsNotTheHeaders) {
    const std::string honest = test::zipBomb("zeros", 8 * kMiB, 8 * kMiB);
    const std::string lying = test::zipBomb("zeros", 8 * kMiB, 1024);
    const std::string stored = test::makeZip({{"a.txt", "hello"}});
    const std::string deflated = test::makeZip({{"a.txt", std::string(5000, 'x'), false, true}});
    std::string truncated = deflated;
    // find stops at the name in the local header, which comes before the directory's copy. Adding
    // 5 skips the name, and 1 more reaches the second byte after it.
    truncated[truncated.find("a.txt") + 5 + 1] ^= 0x7f;  // the first bytes of the stream
    auto method = [&](uint16_t value) {
        std::string bytes = stored;
        // The method is stored twice, at offset 8 of the local header and at offset 10 of the
        // directory record, low byte first: 12 becomes 0x0c 0x00. Both are changed so that the
        // headers agree.
        for (size_t at : {size_t{8}, bytes.find("PK\x01\x02") + 10}) {
            bytes[at] = static_cast<char>(value & 0xff);
            bytes[at + 1] = static_cast<char>(value >> 8);
        }
        return bytes;
    };
    std::string encrypted = deflated;
    // Bit 0 of the flags at offset 6 marks an encrypted entry. Only the local header is changed
    // here, so the directory record still calls the entry plain.
    encrypted[6] = 1;
    struct Case {
        const char *name;
        std::string archive;
        // In bytes: "hello" has 5, so 64 lets it through and 4 does not.
        uint64_t limit;
        std::optional<uint64_t> size;
        const char *error;
    } cases[] = {
        {"honest bomb", honest, 64 * kMiB, 8 * kMiB, ""},
        {"bomb declaring 1 KiB", lying, 64 * kMiB, 8 * kMiB, ""},
        {"bomb beyond the limit", lying, kMiB, std::nullopt, "unpacks to more than 1048576"},
        {"stored", stored, 64, 5, ""},
        {"stored beyond the limit", stored, 4, std::nullopt, "unpacks to more than 4"},
        {"deflated", deflated, 64 * kMiB, 5000, ""},
        {"damaged stream", truncated, 64 * kMiB, std::nullopt, "damaged"},
        {"bzip2", method(12), 64 * kMiB, std::nullopt, "compression method 12"},
        {"encrypted", encrypted, 64 * kMiB, std::nullopt, "encrypted"},
    };
    for (const Case &c : cases) {
        const Measured m = measure(c.archive, c.limit);
        EXPECT_EQ(m.size, c.size) << c.name << ": " << m.error;
        EXPECT_NE(m.error.find(c.error), std::string::npos) << c.name << ": " << m.error;
    }
}

TEST(ZipUnpackedSize, TheHonestBombIsAnArchiveUnzipUnpacks) {
    test::TempDir dir;
    const std::string zip = dir.write("bomb.zip", test::zipBomb("zeros", 8 * kMiB, 8 * kMiB));
    platform::TaskResult result =
        platform::runTask("/usr/bin/unzip", {"-q", zip, "-d", dir.file("out")});
    ASSERT_TRUE(result.succeeded()) << result.output;
    EXPECT_TRUE(result.output.empty()) << result.output;
    // 8 MiB is 8388608 bytes. This overload of file_size throws when the file is missing, hence
    // the ASSERT on unzip before it.
    EXPECT_EQ(std::filesystem::file_size(dir.file("out/zeros")), 8 * kMiB);
}

}  // namespace
}  // namespace hoist
