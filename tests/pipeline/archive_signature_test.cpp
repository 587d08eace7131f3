// The Ed25519 signature beside an archive: base64 of the key and of the signature, the check
// over a file's bytes, and the fetch of "<address>.sig" within its limits.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <thread>

#include "installer/pipeline/archive_signature.h"
#include "installer/pipeline/release_statement.h"
#include "tests/pipeline/signing_key.h"
#include "tests/support/temp_dir.h"

namespace {

using hoist::PublicKey;
using hoist::Signature;

using hoist::test::SigningKey;

// The view takes its length from the array, so zero bytes inside a signature are encoded like
// others.
std::string base64(const Signature &signature) {
    return hoist::encodeBase64(
        std::string_view(reinterpret_cast<const char *>(signature.data()), signature.size()));
}

// Four characters carry 24 bits, and each "=" takes eight away: "TWE=" gives two bytes and "TQ=="
// one. Blanks and line ends around the text are dropped before the multiple-of-four rule applies,
// while a blank inside makes the whole text invalid.
TEST(ArchiveSignature, Base64IsReadStrictly) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==\n", std::string("M")},
        {"  TWFu\r\n", std::string("Man")},
        {"TWF", std::nullopt},    // not a multiple of four
        {"TW=u", std::nullopt},   // padding inside
        {"T===", std::nullopt},   // too much padding
        {"TW-u", std::nullopt},   // the URL alphabet is not accepted
        {"TW Fu", std::nullopt},  // space inside
        {"<html>", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hoist::decodeBase64(c.text), c.bytes) << c.text;
    EXPECT_EQ(hoist::encodeBase64("Man"), "TWFu");
    EXPECT_EQ(hoist::encodeBase64("M"), "TQ==");
}

// An Ed25519 public key is 32 bytes, so 31 and 33 test both sides of the only accepted length.
// Both texts are well-formed base64, which leaves the length as the one reason to refuse.
TEST(ArchiveSignature, KeysAndSignaturesMustHaveTheirExactLength) {
    SigningKey key;
    EXPECT_EQ(hoist::decodePublicKey(key.publicKeyBase64()), key.publicKey);
    EXPECT_FALSE(hoist::decodePublicKey(hoist::encodeBase64(std::string(31, 'k'))));
    EXPECT_FALSE(hoist::decodePublicKey(hoist::encodeBase64(std::string(33, 'k'))));
    Signature signature = key.sign("archive");
    EXPECT_EQ(hoist::readSignatureFile(base64(signature) + "\n"), signature);
    // A 64-byte signature is 88 characters of base64. Dropping one group of four leaves 84
    // characters that still decode, to 61 bytes, so the length check has to catch it.
    EXPECT_FALSE(hoist::readSignatureFile(base64(signature).substr(4)));
    EXPECT_FALSE(hoist::readSignatureFile(""));
}

TEST(ArchiveSignature, OnlyTheSignedBytesUnderTheRightKeyPass) {
    SigningKey key, other;
    const std::string bytes(100000, 'z');
    Signature signature = key.sign(bytes);
    EXPECT_TRUE(hoist::signatureMatchesBytes(bytes, key.publicKey, signature));
    EXPECT_FALSE(hoist::signatureMatchesBytes(bytes, other.publicKey, signature));
    std::string changed = bytes;
    // One byte differs and the size stays 100000, so a check of the length alone would pass this.
    changed[5000] = 'y';
    EXPECT_FALSE(hoist::signatureMatchesBytes(changed, key.publicKey, signature));
    EXPECT_FALSE(hoist::signatureMatchesBytes(bytes + "x", key.publicKey, signature));
    EXPECT_TRUE(hoist::signatureMatchesBytes("", key.publicKey, key.sign("")));
}

// A statement binds name, edition, version, size and digest: each field read back exactly,
// the signature covering all of them, and anything but the exact layout refused.
TEST(ReleaseStatement, ReadsBackWhatWasSignedAndRefusesEveryOtherForm) {
    SigningKey key;
    const hoist::ReleaseStatement statement{"HoistDemo-r.zip", "release", "2.0.1", 123456,
                                            std::string(64, 'a')};
    // The signature is made over statement_text() and then stored with the fields by
    // statement_file(), so both must lay the fields out the same way for the check to succeed.
    const std::string file =
        hoist::statement_file(statement, key.sign(hoist::statement_text(statement)));
    std::string why;
    std::optional<hoist::SignedStatement> read = hoist::read_statement_file(file, &why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->statement.name, "HoistDemo-r.zip");
    EXPECT_EQ(read->statement.edition, "release");
    EXPECT_EQ(read->statement.version, "2.0.1");
    EXPECT_EQ(read->statement.size, 123456u);
    EXPECT_TRUE(hoist::statement_signature_valid(*read, key.publicKey));

    std::string otherVersion = file;
    // Five characters replace five, so the layout stays valid and reading succeeds. Reading does
    // not check the signature; a caller must also ask statement_signature_valid() before relying
    // on a field.
    otherVersion.replace(otherVersion.find("2.0.1"), 5, "1.0.0");
    read = hoist::read_statement_file(otherVersion, &why);
    ASSERT_TRUE(read);
    EXPECT_FALSE(hoist::statement_signature_valid(*read, key.publicKey)) << "version is signed";

    // Besides the empty text, the refused forms are a file without its first line, one with a line
    // too many, one whose digest is neither 64 characters long nor hexadecimal, and a bare
    // signature with no statement.
    for (const std::string &bad :
         {std::string(""), file.substr(file.find('\n') + 1), file + "extra line\n",
          file.substr(0, file.find("sha256")) + "sha256 XYZ\n" +
              file.substr(file.find("signature")),
          base64(key.sign("bytes")) + "\n"}) {
        EXPECT_FALSE(hoist::read_statement_file(bad, &why)) << bad;
    }
}

// As text "2.10" sorts before "2.9", but 10 is greater than 9. A missing part counts as zero,
// which makes "1.0" equal to "1.0.0". The result is exactly -1, 0 or 1.
TEST(ReleaseStatement, VersionsCompareNumberByNumber) {
    struct Case {
        const char *a, *b;
        int order;
    } cases[] = {{"2.10", "2.9", 1},
                 {"2.0.1", "2.0.1", 0},
                 {"1.0", "1.0.0", 0},
                 {"1.2.0", "1.10.0", -1},
                 {"2.0.1", "2.0.0", 1}};
    for (const Case &c : cases)
        EXPECT_EQ(hoist::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(ArchiveSignature, TheSignatureFileIsFetchedWithinItsLimits) {
    httplib::Server server;
    server.Get("/a.zip.sig", [](const httplib::Request &, httplib::Response &r) {
        // Far shorter than a real signature: the fetch hands the body back as it came, line end
        // included, and leaves judging it to readSignatureFile().
        r.set_content("c2ln\n", "text/plain");
    });
    server.Get("/huge.zip.sig", [](const httplib::Request &, httplib::Response &r) {
        // One byte over the limit, the smallest body that must be refused.
        r.set_content(std::string(hoist::kMaxSignatureFileBytes + 1, 'A'), "text/plain");
    });
    server.Get("/gone.zip.sig", [](const httplib::Request &, httplib::Response &r) {
        r.status = 404;
        r.set_content("not found", "text/plain");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    // The socket listens from the bind on, so requests wait until the loop accepts them.
    std::thread thread([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    std::string why;
    // The caller passes the archive's address; the fetch itself adds ".sig".
    EXPECT_EQ(hoist::fetchSignatureFile(base + "/a.zip", &why), std::string("c2ln\n")) << why;
    EXPECT_FALSE(hoist::fetchSignatureFile(base + "/huge.zip", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(hoist::fetchSignatureFile(base + "/gone.zip", &why));
    EXPECT_EQ(why, "HTTP status 404");
    // listen_after_bind() returns only after stop(), so joining first would wait forever, and
    // leaving the thread unjoined would end the program when it is destroyed.
    server.stop();
    thread.join();
}

}  // namespace
