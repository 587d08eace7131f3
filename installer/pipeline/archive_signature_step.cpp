/*
 * Decides whether an archive whose digest already matched may be installed under the configured
 * key. The key is decoded first, then the statement is fetched, parsed, checked against the key
 * and compared with the expected release and the archive's digests; the first failure ends the
 * step with false.
 */
#include "installer/pipeline/archive_signature_step.h"

#include "installer/pipeline/archive_signature.h"
#include "installer/pipeline/release_statement.h"
#include "installer/pipeline/verified_archive.h"
#include "installer/shell/app_delegate.h"
#include "platform/core/log.h"

namespace hoist {

bool archiveSignatureAccepted(const InstallerConfig &config, RunState &run,
                              const std::string &address, const ExpectedRelease &expected,
                              VerifiedArchive &archive) {
    // Presence is tested on the dictionary, not through text(), so an empty or unreadable
    // publicKey still reaches the check; only a missing entry skips it.
    const auto &entries = config.dictionary();
    if (entries.find("publicKey") == entries.end()) {
        return true;
    }
    // A key that cannot be read must not switch the check off: every archive is refused.
    run.reinstallDownload = false;
    std::optional<std::string> keyText = config.text("publicKey");
    std::optional<PublicKey> key = keyText ? decodePublicKey(*keyText) : std::nullopt;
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
    std::optional<SignedStatement> statement = read_statement_file(*body, &why);
    if (!statement) {
        platform::logFormat("signature refused: %s", why.c_str());
        return false;
    }
    std::optional<std::string> mismatch;
    // The signature comes first, so the statement's claims are compared only once the key is known
    // to have signed them.
    if (!statement_signature_valid(*statement, *key))
        mismatch = "the statement's signature does not match";
    else
        mismatch = statement_mismatch(statement->statement, expected, archive.digests());
    // Set only after a readable statement was judged; the earlier returns leave it false, so
    // prepareDownloadPath won't remove the file next time.
    run.reinstallDownload = mismatch.has_value();
    platform::logFormat("compare signature Failed:%d", mismatch ? 1 : 0);
    if (mismatch) {
        platform::logFormat("signature refused: %s", mismatch->c_str());
        return false;
    }
    // The body is stored as fetched, and only after both checks passed.
    archive.setStatementFile(*body);
    return true;
}

}  // namespace hoist
