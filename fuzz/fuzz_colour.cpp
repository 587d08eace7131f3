// Colour triples of init.txt: any text a product's configuration may hold.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "installer/shell/installer_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto colour =
        hoist::parseColorTriple(std::string_view(reinterpret_cast<const char *>(data), size));
    // Whatever the text, the result is a colour of plain numbers with an opaque alpha.
    if (std::isnan(colour.alpha) || colour.alpha != 1.0)
        std::abort();
    return 0;
}
