/*
 * Decides whether a downloaded archive may be unpacked, by its signature when the configuration
 * names a public key. The key is decoded first, then the signature text is fetched and decoded,
 * and last the file is compared; the first step that fails refuses the archive.
 * run.reinstallDownload takes the verdict on the file itself out to the caller.
 */
#include "installer/pipeline/archive_signature_step.h"

#include "installer/pipeline/archive_signature.h"
#include "installer/shell/app_delegate.h"
#include "platform/core/log.h"

namespace hoist {

bool archiveSignatureAccepted(const InstallerConfig &config, RunState &run,
                              const std::string &address, const std::string &path) {
    std::optional<std::string> keyText = config.text("publicKey");
    // Without a key the flag in run stays as the caller left it.
    if (!keyText) {
        return true;
    }
    // A key that cannot be read must not switch the check off: every archive is refused.
    run.reinstallDownload = false;
    std::optional<PublicKey> key = decodePublicKey(*keyText);
    if (!key) {
        platform::logLine("publicKey is not a base64 Ed25519 key: the archive is refused");
        return false;
    }
    platform::logFormat("begin get signature url:%s.sig", address.c_str());
    std::string why;
    std::optional<std::string> body = fetchSignatureFile(address, &why);
    if (!body) {
        platform::logFormat("signature request error: %s", why.c_str());
        return false;
    }
    std::optional<Signature> signature = readSignatureFile(*body);
    if (!signature) {
        platform::logLine("signature file is not a base64 Ed25519 signature");
        return false;
    }
    bool matches = signatureMatches(path, *key, *signature, &why);
    // Only here has the file itself been checked, so only here can the flag become true.
    run.reinstallDownload = !matches;
    platform::logFormat("compare signature Failed:%d", matches ? 0 : 1);
    if (!matches) {
        platform::logFormat("signature refused: %s", why.c_str());
    }
    return matches;
}

}  // namespace hoist
