/*
 * Runs the openssl tool to write a one-day key and certificate to the paths set by the member
 * initialisers, throwing if it fails.
 */
#include "tests/support/tls_files.h"

#include <cstdlib>
#include <stdexcept>

namespace hoist::test {

TlsFiles::TlsFiles(const std::string &san) {
    std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=hoist "
        "-addext subjectAltName=" +
        san + " -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl req failed");
}

}  // namespace hoist::test
