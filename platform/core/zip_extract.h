#pragma once
// Unpacking a ZIP archive in process, with libarchive, into a folder given as a descriptor.
// The loop that reads an entry is the one that judges and writes it, so no entry can be seen
// one way by a check and another way by the writer. Every write goes through a folder opened
// with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) from the destination's descriptor, and
// every file is created with O_EXCL | O_NOFOLLOW: the kernel refuses to write outside the
// destination or through a link, whatever the archive's headers say.
//
// Accepted entries: regular files, folders and (when allowed) symbolic links whose targets
// stay inside the top folder. Refused: hard links, devices, FIFOs, sockets, encrypted entries,
// names that are absolute or hold "..", ".", empty components, backslashes or NULs, an entry
// named twice, and any archive libarchive reads only with a warning (central and local headers
// that disagree, a damaged directory). Set-user and set-group bits are dropped. Budgets are
// counted on what is written, never taken from headers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct ZipExtractRules {
    // Every entry must lie inside this folder ("Hoist Demo.app"); empty: anywhere.
    std::string topFolder;
    bool linksAllowed = false;  // links are judged against topFolder, so they need one
    uint64_t maxEntries = 0;    // 0: no bound
    uint64_t maxBytes = 0;      // bytes of file content written; 0: no bound
    uint64_t minFreeBytes = 0;  // free space the destination's file system keeps
};

struct ZipExtractResult {
    bool ok = false;
    std::string problem;  // on failure, naming the entry at fault where there is one
    uint64_t entries = 0;
    uint64_t bytes = 0;  // file content written
};

// Called between blocks with the share of the archive read so far (0 to 1); returning false
// stops the extraction (problem "stopped").
using ZipExtractProgress = std::function<bool(double fraction)>;

// Whether `name` is a relative "/"-separated name whose components are neither empty, "." nor
// ".." and that holds no backslash or NUL (a folder's trailing "/" aside).
bool zipNameStaysInside(std::string_view name);

// Unpacks the archive open at `archiveFd` (read from its start; not closed) into the folder
// `destinationFd` (not closed). On failure what was written stays in the destination for the
// caller to discard: the destination is meant to be a fresh staging folder.
ZipExtractResult extractZip(int archiveFd, int destinationFd, const ZipExtractRules &rules,
                            const ZipExtractProgress &progress = {});

}  // namespace platform
