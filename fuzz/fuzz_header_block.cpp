// The probe's header parser: header lines as libcurl hands them over, one line at a time,
// with status lines, Content-Length and Content-Disposition of any shape.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>

#include "installer/dlengine/dlbuffer.h"
#include "installer/dlengine/dlinfo.h"
#include "installer/dlengine/dlprobe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    dlinfo *info = static_cast<dlinfo *>(calloc(1, sizeof(dlinfo)));
    info->fd = -1;
    pthread_mutex_init(&info->lock, nullptr);
    curl_global_init(CURL_GLOBAL_ALL);  // dlinfo_free's cleanup is paired with it
    info->meta = dlbuffer_new();
    const char url[] = "http://127.0.0.1/dl/HoistDemo.zip";
    memcpy(info->url, url, sizeof(url));
    info->is_http = 1;
    char *bytes = static_cast<char *>(malloc(size ? size : 1));
    memcpy(bytes, data, size);
    for (size_t start = 0; start < size;) {
        const void *lf = memchr(bytes + start, '\n', size - start);
        size_t end =
            lf ? static_cast<size_t>(static_cast<char *>(const_cast<void *>(lf)) - bytes) + 1
               : size;
        if (meta_callback(bytes + start, 1, end - start, info) != end - start)
            break;
        start = end;
    }
    // Whatever the headers said, the name stays a bounded text and the length usable or 0.
    if (strnlen(info->filename, sizeof(info->filename)) == sizeof(info->filename) ||
        info->length < 0)
        abort();
    free(bytes);
    dlinfo_free(info);
    return 0;
}
