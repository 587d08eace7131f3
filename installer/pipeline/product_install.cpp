#include "installer/pipeline/product_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "installer/pipeline/staging.h"

namespace hoist {

namespace {

std::string installedPath(const ProductInstall &install) {
    return install.applications + "/" + install.product + ".app";
}

bool somethingAt(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

uint64_t unpack_budget(uint64_t archiveBytes, uint64_t maxUnpackedBytes, uint64_t maxUnpackRatio) {
    const uint64_t byRatio = maxUnpackRatio != 0 && archiveBytes > UINT64_MAX / maxUnpackRatio
                                 ? UINT64_MAX
                                 : archiveBytes * maxUnpackRatio;
    return std::min(maxUnpackedBytes, std::max(byRatio, kRatioFloorBytes));
}

bool product_name_is_safe(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<StagingFolder> StagingFolder::create(const ProductInstall &install,
                                                   std::string *problem) {
    if (!product_name_is_safe(install.product)) {
        *problem = "the product name \"" + install.product + "\" cannot name a folder";
        return std::nullopt;
    }
    std::string leftover;
    discard_leftover_staging(install.applications, install.product, installedPath(install),
                             &leftover);
    const std::string path = new_staging_path(install.applications, install.product);
    if (::mkdir(path.c_str(), 0700) != 0) {
        *problem = "cannot create " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *problem = "cannot open " + path + ": " + std::strerror(errno);
        ::rmdir(path.c_str());
        return std::nullopt;
    }
    return StagingFolder(path, fd);
}

ProductInstallOutcome unpack_and_swap(int archiveFd, StagingFolder staging,
                                      const ProductInstall &install,
                                      const platform::ZipExtractProgress &progress) {
    ProductInstallOutcome outcome;
    const std::string app = installedPath(install);
    const std::string stagedApp = staging.path() + "/" + install.product + ".app";
    platform::ZipExtractRules rules;
    rules.topFolder = install.product + ".app";
    rules.linksAllowed = true;
    rules.maxBytes = install.maxUnpackedBytes;
    rules.minFreeBytes = install.minFreeBytes;
    platform::ZipExtractResult unpacked =
        platform::extractZip(archiveFd, staging.fd(), rules, progress);
    std::optional<std::string> problem;
    if (!unpacked.ok)
        problem = unpacked.problem;
    else
        problem = staged_copy_problem(stagedApp);
    outcome.oldCopy = somethingAt(app);
    std::error_code error;
    if (problem) {
        outcome.failure = InstallFailure::Unpack;
        outcome.problem = *problem;
    } else if (!swap_into_place(stagedApp, app, staging.path(), &error)) {
        // Without an old copy nothing was replaced: the new one just could not be put there.
        outcome.failure = outcome.oldCopy ? InstallFailure::Swap : InstallFailure::Unpack;
        outcome.problem = "cannot move the new copy into place: " + error.message();
        outcome.swapError = error.value();
    }
    std::string leftover;
    discard_staging(staging.path(), app, &leftover);
    if (!leftover.empty() && outcome.problem.empty())
        outcome.problem = "the staging folder stays: " + leftover;
    return outcome;
}

}  // namespace hoist
