#pragma once
// The signature step of an install run, after the digest matched: with a `publicKey` in
// init.txt the archive must carry a valid Ed25519 signature before anything is unpacked;
// without one the digest alone decides, as before.

#include <string>

namespace hoist {

class InstallerConfig;
struct RunState;

// Run thread. true when the configuration has no publicKey, or when "<address>.sig" holds a
// signature of the file at `path` under that key. On false run.reinstallDownload says whether
// the file goes before the next download: true for a signature that does not match, false
// when there was no readable signature (the file is checked again next time).
bool archiveSignatureAccepted(const InstallerConfig &config, RunState &run,
                              const std::string &address, const std::string &path);

}  // namespace hoist
