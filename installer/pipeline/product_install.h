#pragma once
// The steps that put a verified product archive into the Applications folder, the same in the
// installer (where the user may write there) and in the install helper (as root): a fresh
// staging folder beside the installed copy, the archive unpacked into it by the in-process
// extractor, the staged copy checked, then exchanged with the old one (staging.h), and the
// staging folder removed on every outcome. No user interface.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/unique_fd.h"
#include "platform/core/zip_extract.h"

namespace hoist {

// Budgets of an installation, from init.txt (installer_config) or the helper's arguments.
inline constexpr uint64_t kDefaultMaxUnpackedBytes = 8ull * 1024 * 1024 * 1024;
inline constexpr uint64_t kDefaultMinFreeBytes = 64ull * 1024 * 1024;
// A product unpacks to a few times its archive; a bomb to a thousand times. The bound is this
// many times the archive's size (init.txt maxUnpackRatio), and never below kRatioFloorBytes, so
// a small archive of highly compressible files still fits.
inline constexpr uint64_t kDefaultMaxUnpackRatio = 100;
inline constexpr uint64_t kRatioFloorBytes = 64ull * 1024 * 1024;

// What an archive of `archiveBytes` may unpack to: the smaller of the cap and the ratio bound.
uint64_t unpack_budget(uint64_t archiveBytes, uint64_t maxUnpackedBytes, uint64_t maxUnpackRatio);

struct ProductInstall {
    std::string applications;  // the Applications folder
    std::string product;       // init.txt "product": the copy is "<applications>/<product>.app"
    uint64_t maxUnpackedBytes = kDefaultMaxUnpackedBytes;
    uint64_t minFreeBytes = kDefaultMinFreeBytes;
};

// A staging folder of this installation: created 0700, open as a descriptor.
class StagingFolder {
  public:
    // Removes the product's leftover staging folders (staging.h), then creates a fresh one.
    // nullopt with *problem when it cannot be created.
    static std::optional<StagingFolder> create(const ProductInstall &install, std::string *problem);
    const std::string &path() const { return path_; }
    int fd() const { return fd_.get(); }

  private:
    StagingFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    platform::UniqueFd fd_;
};

enum class InstallFailure {
    None,
    Unpack,  // the archive was refused or could not be unpacked; nothing changed
    Swap,    // the checked copy could not take the old one's place; the old one stays
};

struct ProductInstallOutcome {
    InstallFailure failure = InstallFailure::None;
    bool oldCopy = false;  // a copy was installed before
    std::string problem;   // the log line's detail of a failure
    int swapError = 0;     // errno of a failed exchange
};

// Whether `name` may be a product name: it becomes one component of a path.
bool product_name_is_safe(const std::string &name);

// Unpacks the archive open at `archiveFd` into `staging`, checks the copy and exchanges it with
// the installed one; `staging` is removed afterwards whatever happened (an old copy it holds
// goes back first, see staging.h).
ProductInstallOutcome unpack_and_swap(int archiveFd, StagingFolder staging,
                                      const ProductInstall &install,
                                      const platform::ZipExtractProgress &progress = {});

}  // namespace hoist
