#pragma once
// A ZIP bomb: a small archive whose one entry inflates to far more than the archive holds.

#include <cstdint>
#include <string>

namespace hoist::test {

// A ZIP archive of one deflated entry, `name`, whose data inflates to `unpackedBytes` zero
// bytes (a whole number of MiB) while its headers declare `declaredBytes`: about 1 KiB of
// archive per MiB unpacked. With honest sizes unzip unpacks it as it stands.
std::string zipBomb(const std::string &name, uint64_t unpackedBytes, uint64_t declaredBytes);

}  // namespace hoist::test
