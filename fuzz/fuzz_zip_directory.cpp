// The ZIP central-directory reader and the small-entry reader: any archive a server may send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/zip_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    platform::ZipMemorySource source(bytes);
    if (auto entries = platform::readZipDirectory(source)) {
        for (const platform::ZipEntry &entry : *entries) {
            platform::readZipEntryContent(source, entry, 4096);
        }
    }
    return 0;
}
