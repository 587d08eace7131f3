/*
 * Creates a fresh Ed25519 key pair for each object and produces the files a publisher would serve,
 * so tests can make valid and deliberately wrong releases. statementFile hashes the archive, fills
 * a ReleaseStatement and signs its text, while signatureFile signs the raw bytes and ends the
 * encoded result with a newline. Both go through sign(), and publicKeyBase64 gives the matching
 * key for the configuration. Two objects have unrelated keys, which is how a test gets a signature
 * by the wrong one.
 */
#pragma once
// An Ed25519 key pair made for one test, signing bytes as the publishing tool signs archives.

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include <openssl/sha.h>

#include "installer/pipeline/archive_signature.h"
#include "installer/pipeline/release_statement.h"

namespace hoist::test {

class SigningKey {
  public:
    SigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY *raw = nullptr;
        EVP_PKEY_keygen_init(context.get());
        EVP_PKEY_keygen(context.get(), &raw);
        key_.reset(raw);
        // Goes in as the buffer's capacity and comes back as the length written.
        size_t size = publicKey.size();
        EVP_PKEY_get_raw_public_key(raw, publicKey.data(), &size);
    }

    Signature sign(std::string_view bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
        Signature signature{};
        size_t size = signature.size();
        // The digest argument has to be null: Ed25519 does its own hashing, and OpenSSL signs the
        // whole message with it in one call.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
        return signature;
    }
    // A release statement for the archive's bytes, signed, as hoist-publish writes it.
    std::string statementFile(std::string_view archive, const std::string &name = "HoistDemo.zip",
                              const std::string &version = "2.0.1",
                              const std::string &edition = "official") const {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char *>(archive.data()), archive.size(), digest);
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char byte : digest) {
            // The high half comes first: 0x3a becomes "3" and then "a".
            hex.push_back(digits[byte >> 4]);
            hex.push_back(digits[byte & 0x0f]);
        }
        // Nothing compares the name, version and edition with the archive, so a test can sign a
        // false claim about it.
        ReleaseStatement statement{name, edition, version, archive.size(), hex};
        return statement_file(statement, sign(statement_text(statement)));
    }
    // A bare signature of the bytes (the older ".sig" form, which binds no version).
    std::string signatureFile(std::string_view bytes) const {
        Signature signature = sign(bytes);
        return encodeBase64(std::string_view(reinterpret_cast<const char *>(signature.data()),
                                             signature.size())) +
               "\n";
    }
    std::string publicKeyBase64() const {
        return encodeBase64(
            std::string_view(reinterpret_cast<const char *>(publicKey.data()), publicKey.size()));
    }

    PublicKey publicKey{};

  private:
    // The deleter is a function pointer and has to be passed in. The unique owner also means that
    // a SigningKey cannot be copied.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace hoist::test
