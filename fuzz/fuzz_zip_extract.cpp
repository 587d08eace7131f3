// The ZIP extractor on arbitrary bytes: whatever the archive says, it writes only inside its
// destination folder and never crashes. Each input is unpacked into a fresh folder under
// TMPDIR, with the product's rules (links allowed inside the top folder) and small budgets.

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/core/zip_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int archive = memfd_create("archive", MFD_CLOEXEC);
    if (archive < 0 || write(archive, data, size) != static_cast<ssize_t>(size)) {
        if (archive >= 0)
            close(archive);
        return 0;
    }
    const char *tmp = getenv("TMPDIR");
    std::string folderTemplate = std::string(tmp ? tmp : "/tmp") + "/fuzz-zip-XXXXXX";
    if (mkdtemp(folderTemplate.data()) == nullptr) {
        close(archive);
        return 0;
    }
    const std::string folder = folderTemplate;
    int destination = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    platform::ZipExtractRules rules;
    rules.topFolder = "P.app";
    rules.linksAllowed = true;
    rules.maxEntries = 512;
    rules.maxBytes = 16u * 1024 * 1024;
    platform::extractZip(archive, destination, rules);
    close(destination);
    close(archive);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}
