/*
 * Turns base64 text into bytes and back, and checks Ed25519 signatures with OpenSSL. Keys and
 * signatures go through the same strict decoder and are accepted only at their exact length, which
 * gives the fixed-size arrays that signatureMatchesBytes takes. Refused text comes back as nullopt
 * and a failed check as false; nothing is kept between calls.
 */
#include "installer/pipeline/archive_signature.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace hoist {

namespace {

std::string_view trimmed(std::string_view text) {
    const char *space = " \t\r\n";
    size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// The length is checked before the copy, so memcpy fills the whole array and never runs past it. A
// 32-byte key is 44 characters with one "=": 33 decoded bytes less 1.
template <size_t N>
std::optional<std::array<uint8_t, N>> decodeExactly(std::string_view base64) {
    std::optional<std::string> bytes = decodeBase64(base64);
    if (!bytes || bytes->size() != N)
        return std::nullopt;
    std::array<uint8_t, N> out{};
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    text = trimmed(text);
    // This also guarantees at least four characters in any text that isn't empty, which the look
    // at the second last character below relies on.
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Padding passes only as the last one or two characters: "QQ==" is accepted, "QQ=Q" is refused
    // because a letter follows the "=". White space inside the text is refused too.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
        bool padding =
            c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alphabet && !padding)
            return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    if (written < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes; drop them.
    size_t pad = 0;
    // "QQ==" decodes to 3 bytes, of which 2 are padding, so 1 byte remains.
    if (!text.empty() && text.back() == '=')
        pad = text[text.size() - 2] == '=' ? 2 : 1;
    out.resize(static_cast<size_t>(written) - pad);
    return out;
}

std::string encodeBase64(std::string_view bytes) {
    // The extra byte holds the NUL that EVP_EncodeBlock writes after the text; the resize drops
    // it. 32 bytes need 44 characters, so the buffer has 45.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::optional<PublicKey> decodePublicKey(std::string_view base64) {
    return decodeExactly<kEd25519PublicKeyBytes>(base64);
}

std::optional<Signature> readSignatureFile(std::string_view body) {
    return decodeExactly<kEd25519SignatureBytes>(body);
}

bool signatureMatchesBytes(std::string_view bytes, const PublicKey &key,
                           const Signature &signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!pkey || !context)
        return false;
    // Ed25519 signs the message itself, not a digest: one call over all of it.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // OpenSSL returns 0 for a wrong signature and may return a negative value for other errors, so
    // only exactly 1 counts as a match.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char *>(bytes.data()),
                            bytes.size()) == 1;
}

}  // namespace hoist
