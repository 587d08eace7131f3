// Localized strings tables: old-style syntax or property lists, UTF-8 or UTF-16, malformed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/strings_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    platform::parseStringsTable(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
