// Property lists (init.txt, Info.plist, user defaults, the carousel description): XML or
// binary, and whatever a broken file holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string error;
    auto value =
        platform::parsePlist(std::string_view(reinterpret_cast<const char *>(data), size), &error);
    if (value)
        platform::plistToXml(*value);
    return 0;
}
