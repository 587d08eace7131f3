// The resume trailer of a partial download. The input becomes the trailer behind a 4096-byte
// content area whose first quarter is filled; the session resumes it from a loopback HTTP
// server that honours ranges. A trailer may lie about what was fetched (the archive's digest
// catches that later), but a session that reports success must leave a file of exactly the
// content's length in which every byte is either the server's byte for that offset or the
// byte that was already there: nothing lands at a wrong offset, no trailer byte stays.
#include <httplib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "installer/dlengine/dlengine.h"

namespace {

constexpr size_t kContentLength = 4096;

struct Files {
    std::string url;
    std::string target;
    std::string content;
};

std::string &scratchFolder() {
    static std::string folder;
    return folder;
}

void removeScratch() {
    unlink((scratchFolder() + "/target.bin").c_str());
    rmdir(scratchFolder().c_str());
}

// The server lives for the whole process; it serves the content at /source.bin.
Files &files() {
    static Files f = [] {
        Files made;
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/hoist-fuzz-trailer-XXXXXX";
        if (!mkdtemp(dir.data()))
            abort();
        scratchFolder() = dir;
        atexit(removeScratch);
        made.target = dir + "/target.bin";
        made.content.resize(kContentLength);
        for (size_t i = 0; i < kContentLength; ++i)
            made.content[i] = static_cast<char>((i * 131 + 7) & 0xff);
        static httplib::Server server;
        const std::string content = made.content;
        server.Get("/source.bin", [content](const httplib::Request &, httplib::Response &res) {
            res.set_content(content, "application/octet-stream");
        });
        int port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0)
            abort();
        std::thread([] { server.listen_after_bind(); }).detach();
        while (!server.is_running())
            usleep(1000);
        made.url = "http://127.0.0.1:" + std::to_string(port) + "/source.bin";
        return made;
    }();
    return f;
}

bool onlyServerOrEarlierBytes(const Files &f, const std::vector<char> &partial) {
    FILE *in = fopen(f.target.c_str(), "rb");
    if (!in)
        return false;
    std::vector<char> bytes(kContentLength + 1);
    size_t n = fread(bytes.data(), 1, bytes.size(), in);
    fclose(in);
    if (n != kContentLength)
        return false;
    for (size_t i = 0; i < kContentLength; ++i)
        if (bytes[i] != f.content[i] && bytes[i] != partial[i])
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1024)  // at most 63 ranges: the session starts a thread for each
        return 0;
    Files &f = files();
    FILE *out = fopen(f.target.c_str(), "wb");
    if (!out)
        abort();
    // A partly written content area (the first quarter), then the fuzzed trailer.
    std::vector<char> partial(kContentLength, 0);
    memcpy(partial.data(), f.content.data(), kContentLength / 4);
    fwrite(partial.data(), 1, kContentLength, out);
    fwrite(data, 1, size, out);
    fclose(out);
    int32_t result = dl_download(f.url.c_str(), f.target.c_str(), 1);
    dl_release();
    if (result == 0 && !onlyServerOrEarlierBytes(f, partial))
        abort();
    return 0;
}
