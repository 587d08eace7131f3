#include "installer/pipeline/install_helper.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "installer/pipeline/archive_signature.h"
#include "installer/pipeline/desktop_entry.h"
#include "installer/pipeline/file_digest.h"
#include "installer/pipeline/product_install.h"
#include "installer/pipeline/quarantine.h"
#include "installer/pipeline/release_statement.h"
#include "installer/pipeline/staging.h"
#include "platform/core/files.h"
#include "platform/core/unique_fd.h"

namespace hoist {

namespace {

const char *const kOptions[] = {"--archive",    "--applications", "--product",        "--md5",
                                "--sha256",     "--size",         "--max-unpacked",   "--min-free",
                                "--public-key", "--statement",    "--desktop-entries"};

bool decimalValue(const std::string &text, uint64_t *value) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    *value = std::stoull(text);
    return true;
}

bool isHex(const std::string &text, size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == text.npos;
}

// Root writes a desktop entry only into a data folder's "applications" (the layout desktops
// read), never into any other folder the caller could name.
bool isEntriesFolder(const std::string &path) {
    return path.size() > 1 && path.front() == '/' && path.ends_with("/applications") &&
           path.find("/../") == std::string::npos && path.find("/./") == std::string::npos;
}

// The user who asked for the installation: pkexec names them; run directly, it is this
// process's own user.
uid_t invokingUser() {
    const char *named = std::getenv("PKEXEC_UID");
    uint64_t uid = 0;
    if (::geteuid() == 0 && named != nullptr && decimalValue(named, &uid))
        return static_cast<uid_t>(uid);
    return ::getuid();
}

// The user's archive, opened without following a link anywhere on its path and taken only
// as a regular file of theirs with one name: a link to another file swapped in during the
// password prompt, a FIFO or a hard link to someone else's file is refused.
int openUsersArchive(const std::string &path, std::string *why) {
    struct open_how how {};
    how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    if (fd < 0) {
        *why = "cannot open the archive " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_uid != invokingUser()) {
        *why = "the archive " + path + " is not a regular file of the invoking user";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Root works in the Applications folder by path, so no other user may be able to change the
// folder or any folder above it: each is a real folder (no link), root's, and writable by no
// group or others but root's (a sticky folder such as /tmp lets others add names, never
// rename root's).
std::optional<std::string> foldersOthersCanChange(const std::string &applications) {
    std::string path;
    size_t start = 1;
    for (;;) {
        size_t slash = applications.find('/', start);
        path = applications.substr(0, slash == std::string::npos ? applications.size() : slash);
        struct stat info {};
        if (::lstat(path.empty() ? "/" : path.c_str(), &info) != 0)
            return "cannot read " + path + ": " + std::strerror(errno);
        const bool othersWrite = (info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX);
        const bool groupWrites = (info.st_mode & S_IWGRP) && info.st_gid != 0;
        if (!S_ISDIR(info.st_mode) || info.st_uid != 0 || othersWrite || groupWrites)
            return path + " is not a folder only root may change";
        if (slash == std::string::npos)
            return std::nullopt;
        start = slash + 1;
    }
}

// Why the statement handed over does not bind the copy, or nullopt.
std::optional<std::string> statementProblem(const InstallHelperRequest &request,
                                            const FileDigests &copy) {
    if (request.publicKey.empty())
        return std::nullopt;
    std::optional<PublicKey> key = decodePublicKey(request.publicKey);
    std::optional<std::string> body = decodeBase64(request.statement);
    std::string why;
    std::optional<SignedStatement> statement =
        body ? read_statement_file(*body, &why) : std::nullopt;
    if (!key || !statement)
        return "the release statement cannot be read" + (why.empty() ? "" : ": " + why);
    if (!statement_signature_valid(*statement, *key))
        return "the release statement's signature does not match";
    if (statement->statement.size != copy.size || statement->statement.sha256 != copy.sha256)
        return "the archive is not the one the statement describes";
    return std::nullopt;
}

// The copy in the staging folder, hashed while it is written; -1 with *why when it is not
// the archive the installer verified.
int stageCopy(const InstallHelperRequest &request, const StagingFolder &staging, std::string *why) {
    platform::UniqueFd source(openUsersArchive(request.archive, why));
    if (!source.valid())
        return -1;
    int copy = ::openat(staging.fd(), kStagedArchiveName,
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (copy < 0) {
        *why = std::string("cannot create the archive's copy: ") + std::strerror(errno);
        return -1;
    }
    std::optional<FileDigests> digests = descriptor_digests(source.get(), copy, why);
    std::optional<std::string> problem;
    if (!digests)
        problem = *why;
    else if (digests->md5 != request.md5 || digests->sha256 != request.sha256 ||
             digests->size != request.size)
        problem = "the archive is not the one whose digest was checked";
    else
        problem = statementProblem(request, *digests);
    if (problem) {
        *why = *problem;
        ::close(copy);
        return -1;
    }
    return copy;
}

// The entry is made here from the bundle just installed, never taken from the user, and
// written only into a folder no one but root may change (created when missing).
bool writeSystemDesktopEntry(const std::string &app, const std::string &folder, std::string *why) {
    const std::string parent = folder.substr(0, std::max<size_t>(folder.find_last_of('/'), 1));
    if (auto problem = foldersOthersCanChange(parent)) {
        *why = *problem;
        return false;
    }
    if (!platform::createDirectories(folder, 0755)) {
        *why = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (auto problem = foldersOthersCanChange(folder)) {
        *why = *problem;
        return false;
    }
    std::optional<DesktopEntry> entry = desktop_entry_for(app, why);
    return entry && write_desktop_entry(folder, *entry, why);
}

}  // namespace

std::vector<std::string> install_helper_arguments(const InstallHelperRequest &request) {
    std::vector<std::string> arguments = {
        "--archive",      request.archive,
        "--applications", request.applications,
        "--product",      request.product,
        "--md5",          request.md5,
        "--sha256",       request.sha256,
        "--size",         std::to_string(request.size),
        "--max-unpacked", std::to_string(request.maxUnpackedBytes),
        "--min-free",     std::to_string(request.minFreeBytes)};
    if (!request.publicKey.empty()) {
        arguments.insert(arguments.end(),
                         {"--public-key", request.publicKey, "--statement", request.statement});
    }
    if (!request.desktopEntries.empty())
        arguments.insert(arguments.end(), {"--desktop-entries", request.desktopEntries});
    return arguments;
}

bool parse_install_helper_arguments(const std::vector<std::string> &arguments,
                                    InstallHelperRequest *request, std::string *why) {
    std::map<std::string, std::string> values;
    for (size_t i = 0; i < arguments.size(); i += 2) {
        const std::string &option = arguments[i];
        bool known = false;
        for (const char *name : kOptions)
            known = known || option == name;
        if (!known || i + 1 >= arguments.size() || values.count(option)) {
            *why = "unexpected argument " + option;
            return false;
        }
        values[option] = arguments[i + 1];
    }
    request->archive = values["--archive"];
    request->applications = values["--applications"];
    request->product = values["--product"];
    request->md5 = values["--md5"];
    request->sha256 = values["--sha256"];
    request->publicKey = values["--public-key"];
    request->statement = values["--statement"];
    const bool entriesGiven = values.count("--desktop-entries") != 0;
    request->desktopEntries = values["--desktop-entries"];
    if (request->archive.empty() || request->archive.front() != '/' ||
        request->applications.empty() || request->applications.front() != '/' ||
        !product_name_is_safe(request->product) || !isHex(request->md5, 32) ||
        !isHex(request->sha256, 64) || !decimalValue(values["--size"], &request->size) ||
        !decimalValue(values["--max-unpacked"], &request->maxUnpackedBytes) ||
        !decimalValue(values["--min-free"], &request->minFreeBytes) ||
        request->publicKey.empty() != request->statement.empty() ||
        (entriesGiven && !isEntriesFolder(request->desktopEntries))) {
        *why = "the arguments do not make an installation request";
        return false;
    }
    return true;
}

int run_install_helper(const InstallHelperRequest &request, std::string *message) {
    ProductInstall install{request.applications, request.product, request.maxUnpackedBytes,
                           request.minFreeBytes};
    if (auto problem = foldersOthersCanChange(request.applications)) {
        *message = *problem;
        return kHelperUnpackFailed;
    }
    std::optional<StagingFolder> staging = StagingFolder::create(install, message);
    if (!staging)
        return kHelperUnpackFailed;
    platform::UniqueFd copy(stageCopy(request, *staging, message));
    if (!copy.valid()) {
        std::string ignored;
        discard_staging(staging->path(), request.applications + "/" + request.product + ".app",
                        &ignored);
        return kHelperUnpackFailed;
    }
    ProductInstallOutcome outcome = unpack_and_swap(copy.get(), std::move(*staging), install);
    if (outcome.failure != InstallFailure::None) {
        *message = outcome.problem;
        return outcome.failure == InstallFailure::Swap ? kHelperSwapFailed : kHelperUnpackFailed;
    }
    std::string problem;
    const std::string app = request.applications + "/" + request.product + ".app";
    if (!remove_quarantine(app, &problem))
        *message = "quarantine: " + problem;
    if (!request.desktopEntries.empty() &&
        !writeSystemDesktopEntry(app, request.desktopEntries, &problem))
        *message += (message->empty() ? "" : "; ") + ("desktop entry: " + problem);
    return kHelperInstalled;
}

}  // namespace hoist
