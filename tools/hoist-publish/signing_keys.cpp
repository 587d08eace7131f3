/*
 * Makes an Ed25519 key pair on disk and signs bytes with a private key read from a PEM file.
 * generateKeyPair() writes the pair; SigningKey::load() takes the private file back into memory,
 * and the methods of the resulting object work on that key without opening the file again. Both
 * paths encode the public half through the same helpers, so the line in publisher.pub equals
 * publicKeyBase64() of the loaded key. Failures surface as PublishError, carrying either the errno
 * text or the OpenSSL error.
 */
#include "tools/hoist-publish/signing_keys.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/files.h"
#include "tools/hoist-publish/publish_error.h"

namespace hoist::publish {

namespace {

// Takes the oldest queued OpenSSL error, then drops the rest of the queue, so that a later failure
// does not report a leftover of this one.
std::string opensslError() {
    unsigned long code = ERR_get_error();
    if (code == 0)
        return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// A new file that must not exist yet, with `mode`; its bytes written and flushed.
void writeNewFile(const std::string &path, const std::string &bytes, mode_t mode) {
    // O_EXCL makes the existence test and the creation one step, so a file that appears after
    // generateKeyPair() has looked is still refused.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST)
            throw PublishError(path + ": already exists; a key is never overwritten");
        throw PublishError(path + ": cannot create: " + std::strerror(errno));
    }
    // The mode given to open() is narrowed by the umask; the private key's must be exact.
    bool ok = ::fchmod(fd, mode) == 0;
    // write() may take fewer bytes than offered. If 100 of 119 go out, done becomes 100 and the
    // next call offers the remaining 19; a return of 0 counts as failure, so the loop cannot spin.
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // close() and unlink() may change errno, so the cause of a failed write is kept first.
    int saved = errno;
    // close() stands on the left of && so that the descriptor is released even when an earlier
    // step failed.
    ok = ::close(fd) == 0 && ok;
    // A partly written file is removed; left in place, it would make the next attempt stop at
    // "already exists".
    if (!ok) {
        ::unlink(path.c_str());
        throw PublishError(path + ": cannot write: " + std::strerror(saved));
    }
}

// The returned string is ordinary memory outside the BIO, so wiping it is up to the caller. No
// cipher is passed, so the PEM text is unencrypted and the file mode is what guards it.
std::string privateKeyPem(EVP_PKEY *key) {
    // Secure memory: the PEM text is wiped when the BIO goes.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_secmem()), BIO_free);
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw PublishError("cannot encode the private key: " + opensslError());
    char *data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    std::string pem(data, static_cast<size_t>(size));
    return pem;
}

PublicKey rawPublicKey(EVP_PKEY *key) {
    PublicKey raw{};
    size_t size = raw.size();
    // size goes in as the room available and comes back as the length written; a key of another
    // length is refused rather than padded with zeros.
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size())
        throw PublishError("cannot read the public key: " + opensslError());
    return raw;
}

std::string base64Of(const PublicKey &key) {
    return encodeBase64(std::string_view(reinterpret_cast<const char *>(key.data()), key.size()));
}

}  // namespace

KeyFiles generateKeyPair(const std::string &folder) {
    // mkdir() creates one level, so a missing parent is an error. A folder that already exists
    // keeps its mode.
    if (!platform::isDirectory(folder) && ::mkdir(folder.c_str(), 0700) != 0)
        throw PublishError(folder + ": cannot create: " + std::strerror(errno));
    KeyFiles files{folder + "/publisher.key", folder + "/publisher.pub", ""};
    // Both paths are tested before anything is written; otherwise an old publisher.pub would be
    // noticed only after a new private key was already on disk.
    for (const std::string &path : {files.privateKeyPath, files.publicKeyPath}) {
        if (platform::pathExists(path))
            throw PublishError(path + ": already exists; a key is never overwritten");
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY *raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &raw) != 1)
        throw PublishError("cannot make an Ed25519 key: " + opensslError());
    // Owned from here on, so the key is freed when one of the steps below throws.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
    files.publicKeyBase64 = base64Of(rawPublicKey(key.get()));
    std::string pem = privateKeyPem(key.get());
    writeNewFile(files.privateKeyPath, pem, 0600);
    OPENSSL_cleanse(pem.data(), pem.size());
    writeNewFile(files.publicKeyPath, files.publicKeyBase64 + "\n", 0644);
    return files;
}

// Takes over the reference to `key`. Copies of a SigningKey share that one key, which is freed
// with the last of them.
SigningKey::SigningKey(EVP_PKEY *key) : key_(key, EVP_PKEY_free) {}

SigningKey SigningKey::load(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw PublishError(path + ": " + std::strerror(errno));
    // One permission bit for group or others is enough to refuse: 0640 & 077 leaves 040, and the
    // message shows 0640. Modes 0600 and 0400 pass.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 0777));
        throw PublishError(path + ": others may read the private key (mode " + mode +
                           "); make it 0600 (chmod 600)");
    }
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        throw PublishError(path + ": " + std::strerror(errno));
    EVP_PKEY *key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (key == nullptr)
        throw PublishError(path + ": not a PEM private key (" + opensslError() + ")");
    // Other key types parse just as well as PEM, so the type is tested separately. Nothing owns
    // the key yet, hence the free by hand before the throw.
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        throw PublishError(path + ": not an Ed25519 key");
    }
    return SigningKey(key);
}

PublicKey SigningKey::publicKey() const {
    return rawPublicKey(key_.get());
}

std::string SigningKey::publicKeyBase64() const {
    return base64Of(publicKey());
}

Signature SigningKey::sign(std::string_view bytes) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    Signature signature{};
    size_t size = signature.size();
    // Ed25519 does its own hashing, so no digest is named and the whole message goes through a
    // single EVP_DigestSign() call instead of updates in pieces.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()) != 1 ||
        size != signature.size())
        throw PublishError("cannot sign: " + opensslError());
    return signature;
}

// The signature covers exactly the bytes of statement_text(), so a change to that text makes
// earlier signatures fail to verify.
std::string SigningKey::signStatement(const ReleaseStatement &statement) const {
    return statement_file(statement, sign(statement_text(statement)));
}

}  // namespace hoist::publish
