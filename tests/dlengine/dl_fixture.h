#pragma once
// Shared pieces of the engine's tests: incompressible content, reading a target file and its
// resume trailer back, and a folder per test.

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace hoist::test {

inline std::string random_bytes(size_t n, uint32_t seed = 7) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(gen() & 0xff);
    }
    return s;
}

// A gtest case name from a description: letters and digits kept, the rest joined by '_'.
inline std::string case_name(const std::string &what) {
    std::string name;
    for (char c : what) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name.empty() ? "empty" : name;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct TrailerRecord {
    int64_t next;
    int64_t last;
};

// The count and records behind a content of length bytes; false when the file is too short.
inline bool read_trailer(const std::string &path, int64_t length, int32_t *count,
                         std::vector<TrailerRecord> *records) {
    std::string bytes = read_file(path);
    if (bytes.size() < static_cast<size_t>(length) + 4) {
        return false;
    }
    memcpy(count, bytes.data() + length, 4);  // the test machine is little-endian, as the file
    records->clear();
    for (int32_t i = 0; i < *count; ++i) {
        size_t at = static_cast<size_t>(length) + 4 + 16 * static_cast<size_t>(i);
        if (at + 16 > bytes.size()) {
            return false;
        }
        TrailerRecord r;
        memcpy(&r.next, bytes.data() + at, 8);
        memcpy(&r.last, bytes.data() + at + 8, 8);
        records->push_back(r);
    }
    return true;
}

// Writes an incomplete target by hand: content, count and records.
inline void write_partial(const std::string &path, const std::string &content, int32_t count,
                          const std::vector<TrailerRecord> &records) {
    std::string bytes = content;
    bytes.append(reinterpret_cast<const char *>(&count), 4);
    for (const TrailerRecord &r : records) {
        bytes.append(reinterpret_cast<const char *>(&r.next), 8);
        bytes.append(reinterpret_cast<const char *>(&r.last), 8);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace hoist::test
