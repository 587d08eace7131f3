#pragma once
// A self-signed certificate and its key for a loopback TLS server, made with the openssl tool
// in a folder of their own. The certificate is its own root: a client trusts it by using it as
// its CA bundle.

#include <string>

#include "tests/support/temp_dir.h"

namespace hoist::test {

struct TlsFiles {
    // `san` is the certificate's subjectAltName, for example "IP:127.0.0.1".
    explicit TlsFiles(const std::string &san = "IP:127.0.0.1");

    TempDir dir;
    std::string cert = dir.file("cert.pem");
    std::string key = dir.file("key.pem");
};

}  // namespace hoist::test
