#pragma once
// Ed25519 with OpenSSL for signed releases: the init.txt `publicKey` (base64 of the 32-byte
// public key), signatures as base64, and the fetch of "<archive address>.sig", which holds the
// signed release statement (release_statement.h). No user interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hoist {

inline constexpr size_t kEd25519PublicKeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;
// Limits of the signature request: the side file's time limit, and far more bytes than a
// signature line needs, so a hostile answer cannot grow without bound.
inline constexpr int kSignatureTimeoutSeconds = 10;
inline constexpr size_t kMaxSignatureFileBytes = 4096;

using PublicKey = std::array<uint8_t, kEd25519PublicKeyBytes>;
using Signature = std::array<uint8_t, kEd25519SignatureBytes>;

// Standard base64 ("A-Za-z0-9+/", "=" padding); white space around the text is ignored.
// nullopt when the text is not base64.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

// The init.txt value: base64 of exactly 32 bytes.
std::optional<PublicKey> decodePublicKey(std::string_view base64);
// The body of a signature file: base64 of exactly 64 bytes, a line end allowed.
std::optional<Signature> readSignatureFile(std::string_view body);

bool signatureMatchesBytes(std::string_view bytes, const PublicKey &key,
                           const Signature &signature);

// archive address + ".sig", fetched without cached copies within the limits above; none when
// the request fails, times out, answers other than 200 or sends too much (*why says which).
std::optional<std::string> fetchSignatureFile(const std::string &archiveAddress,
                                              std::string *why = nullptr);

}  // namespace hoist
