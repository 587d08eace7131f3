#include "installer/pipeline/quarantine.h"

#include <ftw.h>
#include <sys/xattr.h>
#include <cerrno>
#include <cstring>

namespace hoist {

namespace {

// nftw has no user pointer: the walk reports through this, one walk per thread at a time.
thread_local std::string *t_problem = nullptr;

bool ignorable(int code) {
    return code == ENODATA || code == ENOTSUP || code == EOPNOTSUPP;
}

int removeFromEntry(const char *path, const struct stat *, int kind, struct FTW *) {
    // Entries that cannot be examined are noted and the walk goes on; only the first problem is
    // kept.
    if (kind == FTW_NS || kind == FTW_DNR) {
        if (t_problem->empty()) {
            *t_problem = std::string(path) + ": cannot be read";
        }
        return 0;
    }
    if (kind == FTW_SL) {
        return 0;  // Linux keeps no user attributes on symbolic links
    }
    if (::lremovexattr(path, kQuarantineAttribute) != 0 && !ignorable(errno) &&
        t_problem->empty()) {
        *t_problem = std::string(path) + ": " + std::strerror(errno);
    }
    return 0;
}

}  // namespace

bool remove_quarantine(const std::string &path, std::string *problem) {
    std::string found;
    t_problem = &found;
    int walked = ::nftw(path.c_str(), removeFromEntry, 16, FTW_PHYS);
    t_problem = nullptr;
    // The callback never stops the walk, so a result other than 0 comes from nftw itself, for
    // example when path does not exist.
    if (walked != 0 && found.empty()) {
        found = path + ": " + std::strerror(errno);
    }
    if (problem) {
        *problem = found;
    }
    return found.empty();
}

}  // namespace hoist
