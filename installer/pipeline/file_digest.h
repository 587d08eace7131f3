#pragma once
// MD5 of a file, read in fixed-size chunks so memory does not grow with the file.

#include <cstddef>
#include <optional>
#include <string>

namespace hoist {

// 32 lower-case hexadecimal digits, or nullopt when the file cannot be opened or read
// (a folder cannot be read). chunk 0 means 8192 bytes.
std::optional<std::string> file_md5_hex(const std::string &path, size_t chunk = 8192);

}  // namespace hoist
