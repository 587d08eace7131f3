// The digest side file and the version search: any body a server may send.
#include <cstddef>
#include <cstdint>
#include <string>

#include "installer/pipeline/side_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string body(reinterpret_cast<const char *>(data), size);
    if (auto side = hoist::read_side_file(hoist::side_file_text(body))) {
        hoist::version_in_text(side->expectedDigest);
        hoist::digest_matches(side->expectedDigest, "d41d8cd98f00b204e9800998ecf8427e");
    }
    hoist::version_in_text(body);
    return 0;
}
