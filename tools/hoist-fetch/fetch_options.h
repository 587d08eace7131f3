// The command line of hoist-fetch.
#pragma once

#include <cstdint>
#include <string>

namespace hoist::fetch {

struct Options {
    std::string url;
    std::string output;  // empty: the name the server or the URL gives
    int32_t parts = 1;
    bool quiet = false;
    std::string md5;     // lower-case hex digest to verify, empty when none
    std::string sha256;  // likewise
    bool help = false;
    bool version = false;
};

// Reads argv into *options. False with a one-line *error for a usage mistake.
bool parse_options(int argc, char **argv, Options *options, std::string *error);

// The usage text, several lines ending in a line feed.
const char *usage_text();

}  // namespace hoist::fetch
