/*
 * Reads, writes and creates files through POSIX calls, and answers simple questions about paths.
 * Both writers share writeTemporary, which puts the complete content on disk under a temporary
 * name; they differ only in how that name becomes the final one, by replacing or by refusing to
 * replace. Failures are reported through errno, so each error text is taken before any cleanup
 * call.
 */
#include "platform/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

void setError(std::string *error, const std::string &what) {
    if (error) {
        *error = what + ": " + std::strerror(errno);
    }
}

// write may accept only part of the bytes, so the loop drops what was taken and goes on with the
// rest. An interruption by a signal is retried.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string &path, std::string *error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, path);
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // close may change errno, so the message is made first.
            setError(error, path);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

// Writes `bytes` with `mode` to a new temporary file beside `path`, flushed to disk. Its path,
// or empty (nothing left behind) on failure.
std::string writeTemporary(const std::string &path, std::string_view bytes, mode_t mode,
                           std::string *error) {
    // The temporary file lies in the target's own folder because rename and link can't cross file
    // systems. mkstemp replaces the X characters in place, so tmpl then holds the real name.
    std::string tmpl = path + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        setError(error, tmpl);
        return "";
    }
    // mkstemp creates the file with its own restrictive mode, and fchmod sets the wanted one
    // regardless of the umask. Without the fsync, a crash after the rename could leave the final
    // name on incomplete content.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) {
        setError(error, tmpl);
    }
    // close can report a late write error. It runs in either case, but its error is recorded only
    // if nothing failed before.
    if (::close(fd) != 0 && ok) {
        setError(error, tmpl);
        ok = false;
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        return "";
    }
    return tmpl;
}

}  // namespace

bool writeFileAtomically(const std::string &path, std::string_view bytes, std::string *error,
                         mode_t mode) {
    std::string tmp = writeTemporary(path, bytes, mode, error);
    if (tmp.empty()) {
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        setError(error, path);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

CreateOutcome createFileExclusively(const std::string &path, std::string_view bytes, mode_t mode,
                                    std::string *error) {
    std::string tmp = writeTemporary(path, bytes, mode, error);
    if (tmp.empty()) {
        return CreateOutcome::Failed;
    }
    // link fails with EEXIST when the name is taken; a file system without hard links gets the
    // same test from a rename that refuses to replace.
    int rc = ::link(tmp.c_str(), path.c_str());
    if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP)) {
        rc = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    }
    CreateOutcome outcome = CreateOutcome::Created;
    if (rc != 0) {
        outcome = errno == EEXIST ? CreateOutcome::Exists : CreateOutcome::Failed;
        // The error text is filled in for Exists as well as for Failed.
        setError(error, path);
    }
    ::unlink(tmp.c_str());  // the link, or nothing after a rename
    return outcome;
}

bool createDirectories(const std::string &path, mode_t mode) {
    // From the top down, so that only the folders made here get the mode.
    for (size_t end = path.find('/', 1); !path.empty(); end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        // EEXIST also comes back when a plain file has the name, so the final isDirectory decides
        // the result.
        if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
            break;
        }
        if (end == std::string::npos) {
            break;
        }
    }
    return isDirectory(path);
}

bool pathExists(const std::string &path) {
    struct stat st;
    // lstat doesn't follow links, so a dangling symbolic link counts as existing, whereas
    // isDirectory looks at the link's target.
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentPath(const std::string &path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

}  // namespace platform
