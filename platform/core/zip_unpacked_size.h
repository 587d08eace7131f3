#pragma once
// What an entry of a ZIP archive really unpacks to. The central directory's sizes are only
// what the archive claims: unzip writes whatever the entry's compressed stream holds, so a
// package that declares a few bytes can still fill the disk. The stream is inflated here
// without keeping its output.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/zip_directory.h"

namespace platform {

// The bytes `entry` unpacks to: for a stored entry the largest size its headers give, for a
// deflated one what its stream inflates to, read from its local header to the end of the
// archive (at least as much as unzip reads). nullopt with a reason when that is more than
// `limit`, when the data cannot be read or inflated, or when the entry is encrypted or
// compressed otherwise (no other method can be measured).
std::optional<uint64_t> zipUnpackedSize(const ZipSource &source, const ZipEntry &entry,
                                        uint64_t limit, std::string *error = nullptr);

}  // namespace platform
