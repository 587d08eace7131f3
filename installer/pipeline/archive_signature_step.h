#pragma once
// The signature step of an install run, after the digest matched: with a `publicKey` in
// init.txt the archive must carry a valid Ed25519 signature before anything is unpacked;
// without one the digest alone decides, as before.

#include <string>

namespace hoist {

class AppDelegate;

// Run thread. true when init.txt has no publicKey, or when "<address>.sig" holds a signature
// of the file at `path` under that key. On false m_bReInstallDownlod says whether the file
// goes before the next download: YES for a signature that does not match, NO when there was
// no readable signature (the file is checked again next time).
bool archiveSignatureAccepted(AppDelegate &app, const std::string &address,
                              const std::string &path);

}  // namespace hoist
