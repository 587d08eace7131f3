#pragma once
// The archive's digests computed while it downloads, so verification at the end reads only
// what the last moments brought. A second thread follows the target file: the download
// engine's resume trailer (installer/dlengine/dlinfo.h) says how far the ranges, from the
// first on, have been written without a gap, and that prefix is hashed as it grows. A
// resumed file hashes what it already holds first. When the prefix shrinks (the engine
// started the file over) the digests start over too. No user interface.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "installer/pipeline/file_digest.h"

namespace hoist {

class VerifiedArchive;

class GrowingDigest {
  public:
    explicit GrowingDigest(std::string path);
    ~GrowingDigest();
    GrowingDigest(const GrowingDigest &) = delete;
    GrowingDigest &operator=(const GrowingDigest &) = delete;

    // After the download completed: stops following, hashes what is left of the complete file
    // and hands it over open. nullptr when it cannot be read.
    std::shared_ptr<VerifiedArchive> finish();

    // Bytes hashed so far while following (any thread; for the log and tests).
    uint64_t hashedWhileFollowing() const { return followed_.load(); }

  private:
    struct State;
    void follow();

    std::string path_;
    std::unique_ptr<State> state_;  // the following thread's until finish() joins it
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> followed_{0};  // written by the following thread
    std::thread thread_;
};

// The end of the gap-free prefix that the trailer of an incomplete download at `fd` records
// (ranges in order from the first), or nullopt when the file carries no trailer.
std::optional<uint64_t> trailer_contiguous_prefix(int fd);

}  // namespace hoist
