#pragma once
// The publisher's Ed25519 key pair. The private key is a PEM file (PKCS #8) that only its
// owner may read; it is never printed, logged or copied into a site. The public key travels
// as one line of base64 (the value of `publicKey` in init.txt).

#include <memory>
#include <string>
#include <string_view>

#include "installer/pipeline/archive_signature.h"
#include "installer/pipeline/release_statement.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace hoist::publish {

struct KeyFiles {
    std::string privateKeyPath;  // OUT_DIR/publisher.key, mode 0600
    std::string publicKeyPath;   // OUT_DIR/publisher.pub
    std::string publicKeyBase64;
};

// Makes a new pair in `folder` (created 0700 when missing). Refuses to replace either file.
KeyFiles generateKeyPair(const std::string &folder);

class SigningKey {
  public:
    // Reads the PEM file; refuses a key that others may read or that is no Ed25519 key.
    static SigningKey load(const std::string &path);

    PublicKey publicKey() const;
    std::string publicKeyBase64() const;
    // The Ed25519 signature of `bytes`.
    Signature sign(std::string_view bytes) const;
    // The ".sig" file of a release: the statement with its signature.
    std::string signStatement(const ReleaseStatement &statement) const;

  private:
    explicit SigningKey(EVP_PKEY *key);
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace hoist::publish
