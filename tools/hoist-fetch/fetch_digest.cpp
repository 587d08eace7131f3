#include "tools/hoist-fetch/fetch_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace hoist::fetch {

std::string file_digest(const std::string &path, const char *algorithm) {
    const EVP_MD *md = EVP_get_digestbyname(algorithm);
    std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path.c_str(), "rb"), fclose);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (md == nullptr || !file || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return {};
    }
    unsigned char buffer[1 << 16];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), file.get())) > 0) {
        if (EVP_DigestUpdate(ctx.get(), buffer, n) != 1) {
            return {};
        }
    }
    if (ferror(file.get())) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
        return {};
    }
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
        snprintf(two, sizeof(two), "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

}  // namespace hoist::fetch
