#pragma once
// The signature step of an install run, after the digest matched: with a `publicKey` in
// init.txt the archive must come with a signed release statement (release_statement.h) that
// names this attempt's archive, edition and version and carries its size and SHA-256, before
// anything is unpacked; without a key the digest alone decides, as before.

#include <string>

namespace hoist {

class InstallerConfig;
class VerifiedArchive;
struct ExpectedRelease;
struct RunState;

// Run thread. true when the configuration has no publicKey, or when "<address>.sig" holds a
// statement that the key signed and that describes `archive` as `expected` says (the accepted
// statement is then kept with the archive). A publicKey that is not a text refuses every
// archive. On false run.reinstallDownload says whether the file goes before the next
// download: true for a statement that does not describe it, false when there was no readable
// statement (the file is checked again next time).
bool archiveSignatureAccepted(const InstallerConfig &config, RunState &run,
                              const std::string &address, const ExpectedRelease &expected,
                              VerifiedArchive &archive);

}  // namespace hoist
