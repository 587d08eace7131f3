// Runs inside Probe.app/Contents/MacOS and prints what it finds of its own bundle, so the
// test can check discovery from /proc/self/exe and language selection from the environment.
#include <cstdio>

#include "platform/core/bundle.h"

int main() {
    const platform::Bundle *b = platform::Bundle::main();
    if (!b) {
        std::puts("no bundle");
        return 1;
    }
    std::printf("path=%s\n", b->path().c_str());
    std::printf("id=%s\n", b->identifier().c_str());
    std::printf("exe=%s\n", b->executablePath().value_or("-").c_str());
    std::printf("lang=%s\n", b->language().c_str());
    std::printf("greeting=%s\n", b->localizedString("greeting").c_str());
    std::printf("only_en=%s\n", b->localizedString("only_en").c_str());
    return 0;
}
