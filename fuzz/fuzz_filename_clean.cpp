// filename_clean: a "filename=" value or URL segment of any bytes, as long as the scratch
// buffer the probe gives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "installer/dlengine/dltext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= DL_NAME_SCRATCH)
        return 0;
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    const size_t before = strlen(text);
    char *result = filename_clean(text);
    // Cleaning only ever shortens the text in place.
    if (result != text || strlen(result) > before)
        abort();
    free(text);
    return 0;
}
