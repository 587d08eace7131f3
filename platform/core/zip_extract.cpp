/*
 * Unpacks a ZIP archive from one open descriptor into the folder behind another, using libarchive
 * to read and the kernel's openat2 to keep each path beneath the destination. extractZip builds an
 * Extraction, whose run opens the archive, then takes the entries in order: name and type checks,
 * parent folders, then the folder, file or link itself. Links and folder modes are remembered on
 * the way and settled once all entries exist. The first problem ends the run and is kept in the
 * shared result; what was already written stays in the destination.
 */
#include "platform/core/zip_extract.h"

#include "platform/core/unique_fd.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

namespace {

constexpr size_t kReadBlock = 64 * 1024;
// 8 MiB, or 8,388,608 bytes: with blocks of 65,536 bytes the 128th since the last check triggers a
// new one.
constexpr uint64_t kFreeSpaceCheckEvery = 8u * 1024 * 1024;  // bytes written between checks
constexpr size_t kMaxLinkTarget = 4096;                      // PATH_MAX

using Fd = UniqueFd;

// `path` below `dirFd` without leaving it and without following any link on the way.
int openBeneath(int dirFd, const std::string &path, uint64_t flags, uint64_t resolve) {
    // Zeroed because the kernel rejects an openat2 call whose unused fields are not zero. On
    // failure the result is -1 with errno set, which callers read to choose their message.
    struct open_how how {};
    how.flags = flags | O_CLOEXEC;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how));
}

// With these flags a link is refused in the last component as well as on the way, and neither ".."
// nor an absolute path can leave the starting folder.
constexpr uint64_t kNoLinks = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

std::string quoted(const std::string &name) {
    return "\"" + name + "\"";
}

// Reads errno, so it has to be called before another system call can overwrite it.
std::string errnoText(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// Whether a link at `linkName` (relative to the top folder's parent) pointing at `target`
// stays inside the top folder when read component by component, the way the kernel reads it
// while no component is itself a link.
bool targetStaysInside(const std::string &linkName, const std::string &target) {
    if (target.empty() || target.front() == '/' || target.size() > kMaxLinkTarget)
        return false;
    // Starting at -1 discounts the slash after the top folder. For "App/a/link" the two slashes
    // give 1: the target "../x" goes to 0 and back to 1 and passes, while "../../x" reaches -1 and
    // is refused. For "App/link" the start is 0, so a single ".." is already too much.
    long depth = -1;  // folders below the top folder that hold the link
    for (char c : linkName)
        depth += c == '/';
    // The depth is tested at each "..", not at the end, so "../../App/x" is refused although it
    // would come back inside. Empty components and "." leave the depth as it is, as they do for
    // the kernel.
    for (size_t start = 0; start <= target.size();) {
        size_t slash = std::min(target.find('/', start), target.size());
        std::string_view component(target.data() + start, slash - start);
        if (component == "..") {
            if (--depth < 0)
                return false;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    return true;
}

struct Link {
    std::string name;    // relative to the destination
    std::string target;  // as stored
};

struct Folder {
    std::string name;  // relative to the destination
    mode_t mode;
};

// One run over one archive. The two descriptors are borrowed and stay open afterwards; rules_ and
// progress_ are references, so the caller's objects must outlive the run.
class Extraction {
  public:
    Extraction(int archiveFd, int destinationFd, const ZipExtractRules &rules,
               const ZipExtractProgress &progress)
        : archiveFd_(archiveFd), destination_(destinationFd), rules_(rules), progress_(progress) {}

    ZipExtractResult run();

  private:
    bool open();
    // Returns false so that callers can write `return fail(...)`. The first problem is kept, as
    // later ones tend to be its consequences.
    bool fail(const std::string &problem) {
        if (result_.problem.empty())
            result_.problem = problem;
        return false;
    }
    // Adds libarchive's own explanation when it has one; the reader must therefore still exist.
    bool failArchive(const std::string &what) {
        const char *text = archive_error_string(archive_.get());
        return fail(what + (text ? std::string(": ") + text : std::string()));
    }
    bool entry(archive_entry *entry);
    bool nameAllowed(const std::string &name);
    std::optional<Fd> parentFolder(const std::string &name, std::string *leaf);
    bool writeFolder(int parent, const std::string &leaf, const std::string &name, mode_t mode);
    bool writeFile(int parent, const std::string &leaf, const std::string &name, mode_t mode);
    bool writeLink(int parent, const std::string &leaf, const std::string &name,
                   archive_entry *entry);
    bool copyData(int fd, const std::string &name);
    bool enoughSpace(const std::string &name);
    bool reportProgress();
    bool linksStayInside();
    void applyFolderModes();

    int archiveFd_;
    int destination_;
    const ZipExtractRules &rules_;
    const ZipExtractProgress &progress_;
    // Starts null and is filled by open(); the deleter frees the reader on each way out.
    std::unique_ptr<archive, decltype(&archive_read_free)> archive_{nullptr, archive_read_free};
    uint64_t archiveSize_ = 0;
    // Bytes unpacked since enoughSpace last ran, which sets it back to 0.
    uint64_t sinceSpaceCheck_ = 0;
    std::vector<Link> links_;
    std::vector<Folder> folders_;
    ZipExtractResult result_;
};

bool Extraction::open() {
    struct stat info {};
    // A pipe or device could not be searched for its central directory and has no size to measure
    // progress against.
    if (::fstat(archiveFd_, &info) != 0 || !S_ISREG(info.st_mode))
        return fail("the archive is not a regular file");
    archiveSize_ = static_cast<uint64_t>(info.st_size);
    // The descriptor may have been read before and libarchive starts at its current offset, so it
    // is rewound first.
    if (::lseek(archiveFd_, 0, SEEK_SET) != 0)
        return fail(errnoText("cannot read the archive"));
    archive_.reset(archive_read_new());
    if (!archive_)
        return fail("cannot allocate the archive reader");
    // The central directory is what says which entries an archive holds; its entries are
    // matched against their local headers, and a disagreement is a warning we refuse.
    archive_read_support_format_zip_seekable(archive_.get());
    if (archive_read_open_fd(archive_.get(), archiveFd_, kReadBlock) != ARCHIVE_OK)
        return failArchive("not a readable ZIP archive");
    return true;
}

ZipExtractResult Extraction::run() {
    if (!open())
        return result_;
    for (;;) {
        archive_entry *current = nullptr;
        // The entry belongs to the reader and is reused by the next call, so nothing may keep a
        // pointer into it beyond this turn of the loop.
        int status = archive_read_next_header(archive_.get(), &current);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings are refused along with errors, since libarchive would otherwise go on with an
        // entry whose headers disagree. With no entry counted yet, the message blames the archive
        // as a whole.
        if (status != ARCHIVE_OK) {
            const char *name = current ? archive_entry_pathname(current) : nullptr;
            if (name != nullptr && status == ARCHIVE_WARN)
                failArchive("entry " + quoted(name) + " is damaged");
            else
                failArchive(result_.entries == 0
                                ? "not a readable ZIP archive"
                                : "a damaged entry after " + std::to_string(result_.entries) +
                                      " entries");
            return result_;
        }
        if (!entry(current) || !reportProgress())
            return result_;
    }
    if (result_.entries == 0) {
        fail("the archive holds no entries");
        return result_;
    }
    // Links are judged after the loop because one may point at an entry stored later, or pass
    // through a link made later. `ok` turns true only after this check.
    if (!linksStayInside())
        return result_;
    applyFolderModes();
    result_.ok = true;
    return result_;
}

bool Extraction::nameAllowed(const std::string &name) {
    if (!zipNameStaysInside(name))
        return fail("entry " + quoted(name) + " has an unsafe name");
    const std::string &top = rules_.topFolder;
    // The slash is part of the comparison: with the top folder "App", the names "App", "App/" and
    // "App/x" pass, while "Apple/x" is refused because "Appl" differs from "App/".
    if (!top.empty() && name != top && name != top + "/" &&
        name.compare(0, top.size() + 1, top + "/") != 0)
        return fail("entry " + quoted(name) + " lies outside " + top + "/");
    return true;
}

bool Extraction::entry(archive_entry *entry) {
    const char *utf8 = archive_entry_pathname_utf8(entry);
    const char *raw = archive_entry_pathname(entry);
    // The raw name serves the error message alone; an entry without a UTF-8 name is refused just
    // below.
    std::string name = utf8 ? utf8 : (raw ? raw : "");
    if (!utf8)
        return fail("entry " + quoted(name) + " has a name that is not UTF-8");
    if (!nameAllowed(name))
        return false;
    // Tested before counting: with maxEntries 3, the fourth entry finds 3 counted and is refused.
    // Zero means no limit.
    if (rules_.maxEntries != 0 && result_.entries >= rules_.maxEntries)
        return fail("more than " + std::to_string(rules_.maxEntries) + " entries");
    ++result_.entries;
    if (archive_entry_is_encrypted(entry))
        return fail("entry " + quoted(name) + " is encrypted");
    if (archive_entry_hardlink(entry) != nullptr)
        return fail("entry " + quoted(name) + " is a hard link");
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return fail("entry " + quoted(name) + " is neither a file, a folder nor a link");
    if (type == AE_IFLNK && !rules_.linksAllowed)
        return fail("entry " + quoted(name) + " is a symbolic link");
    if (!rules_.topFolder.empty() && type != AE_IFDIR && (name == rules_.topFolder))
        return fail("entry " + quoted(name) + " must be a folder");
    // "App/Contents/" becomes "App/Contents", so that parentFolder stops at "App" and gives
    // "Contents" as the leaf. With the slash left on, the leaf would be empty.
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    std::string leaf;
    std::optional<Fd> parent = parentFolder(name, &leaf);
    if (!parent)
        return false;
    const mode_t mode = archive_entry_perm(entry) & 0777;  // set-id and sticky bits dropped
    if (type == AE_IFDIR)
        return writeFolder(parent->get(), leaf, name, mode);
    if (type == AE_IFREG)
        return writeFile(parent->get(), leaf, name, mode);
    return writeLink(parent->get(), leaf, name, entry);
}

// The folder that holds `name`, created as needed; each step is opened beneath the last one
// without following links, so an entry below a link is refused by the kernel.
std::optional<Fd> Extraction::parentFolder(const std::string &name, std::string *leaf) {
    // A duplicate, because `current` closes what it holds and the destination belongs to the
    // caller.
    Fd current(::fcntl(destination_, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) {
        fail(errnoText("cannot open the destination"));
        return std::nullopt;
    }
    size_t start = 0;
    // For "App/a/b.txt" the loop makes and opens "App", then "a" inside it, and leaves "b.txt" as
    // the leaf. A name without a slash skips the loop, and its parent is the destination itself.
    for (size_t slash = name.find('/'); slash != std::string::npos;
         start = slash + 1, slash = name.find('/', start)) {
        const std::string component = name.substr(start, slash - start);
        // EEXIST is accepted whatever is there; the open below then decides whether it is a real
        // folder. Mode 0700 lets the owner write further entries into it.
        if (::mkdirat(current.get(), component.c_str(), 0700) != 0 && errno != EEXIST) {
            fail(errnoText("cannot create the folder of " + quoted(name)));
            return std::nullopt;
        }
        Fd next(openBeneath(current.get(), component, O_PATH | O_DIRECTORY, kNoLinks));
        if (!next.valid()) {
            fail(errno == ELOOP || errno == ENOTDIR
                     ? "entry " + quoted(name) + " lies below a link or a file"
                     : errnoText("cannot open the folder of " + quoted(name)));
            return std::nullopt;
        }
        // The move assignment swaps, so `next` now holds the previous folder and closes it at the
        // end of this turn.
        current = std::move(next);
    }
    *leaf = name.substr(start);
    return current;
}

bool Extraction::writeFolder(int parent, const std::string &leaf, const std::string &name,
                             mode_t mode) {
    // A folder may exist already, because an earlier entry below it created it or because it is
    // listed twice. Anything else under that name is refused, and the lookup does not follow
    // links, so a link to a folder does not pass for one.
    if (::mkdirat(parent, leaf.c_str(), 0700) != 0) {
        struct stat info {};
        if (errno != EEXIST || ::fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode))
            return fail("entry " + quoted(name) + " cannot be created as a folder");
    }
    // Kept writable by its owner until the end, so the entries below it can be written, and
    // afterwards, so the copy can be replaced and removed later.
    folders_.push_back({name, static_cast<mode_t>(mode | 0700)});
    return true;
}

bool Extraction::writeFile(int parent, const std::string &leaf, const std::string &name,
                           mode_t mode) {
    // Checked for each file, however small, so many little files cannot slip below the limit
    // between the checks in copyData.
    if (!enoughSpace(name))
        return false;
    // O_EXCL makes an existing name an error, so an entry cannot overwrite an earlier one or write
    // through a link with its name. The file stays at 0600 until its content is complete.
    Fd file(
        ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return fail(errno == EEXIST ? "entry " + quoted(name) + " appears twice"
                                    : errnoText("cannot create " + quoted(name)));
    if (!copyData(file.get(), name))
        return false;
    // fchmod is not subject to the umask, so the archive's mode is applied exactly. An entry with
    // no permission bits gets 0644, since mode 0 would leave a file its owner could not open.
    if (::fchmod(file.get(), mode == 0 ? 0644 : mode) != 0)
        return fail(errnoText("cannot set the mode of " + quoted(name)));
    return true;
}

bool Extraction::copyData(int fd, const std::string &name) {
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(archive_.get(), &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        // A warning counts as failure here too, so content that libarchive doubts is not passed
        // off as unpacked.
        if (status != ARCHIVE_OK)
            return failArchive("entry " + quoted(name) + " cannot be unpacked");
        // Counts the bytes that really come out, not the size the archive declares, and does so
        // before writing. With maxBytes 100 and 96 bytes unpacked, a block of 8 makes 104 and is
        // refused unwritten.
        result_.bytes += size;
        sinceSpaceCheck_ += size;
        if (rules_.maxBytes != 0 && result_.bytes > rules_.maxBytes)
            return fail("entry " + quoted(name) + " takes the archive past " +
                        std::to_string(rules_.maxBytes) + " bytes unpacked");
        if (sinceSpaceCheck_ >= kFreeSpaceCheckEvery && !enoughSpace(name))
            return false;
        for (const char *at = static_cast<const char *>(block); size > 0;) {
            // pwrite may take fewer bytes than asked, so pointer, size and offset advance together
            // until the block is done. The offset comes from libarchive, which may leave gaps
            // between blocks.
            ssize_t written = ::pwrite(fd, at, size, offset);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return fail(errnoText("cannot write " + quoted(name)));
            at += written;
            size -= static_cast<size_t>(written);
            offset += written;
        }
        // Reported per block, so the callback can stop the run in the middle of a large file.
        if (!reportProgress())
            return false;
    }
}

bool Extraction::enoughSpace(const std::string &name) {
    sinceSpaceCheck_ = 0;
    if (rules_.minFreeBytes == 0)
        return true;
    struct statvfs info {};
    if (::fstatvfs(destination_, &info) != 0)
        return fail(errnoText("cannot read the free space"));
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1,000 blocks of
    // 4,096 bytes are 4,096,000 bytes. The figure is the space free now, before what is about to
    // be written.
    const uint64_t available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    if (available < rules_.minFreeBytes)
        return fail("entry " + quoted(name) + " would leave less than " +
                    std::to_string(rules_.minFreeBytes) + " bytes free");
    return true;
}

bool Extraction::writeLink(int parent, const std::string &leaf, const std::string &name,
                           archive_entry *entry) {
    const char *target = archive_entry_symlink_utf8(entry);
    // A first judgement by the text alone, made before the link exists. It cannot see other links
    // in the path, which is why the link is also recorded for linksStayInside.
    if (target == nullptr || !targetStaysInside(name, target))
        return fail("symbolic link " + quoted(name) + " points out of " + rules_.topFolder + " (" +
                    (target ? target : "unreadable") + ")");
    if (::symlinkat(target, parent, leaf.c_str()) != 0)
        return fail(errno == EEXIST ? "entry " + quoted(name) + " appears twice"
                                    : errnoText("cannot create the link " + quoted(name)));
    links_.push_back({name, target});
    return true;
}

// Each link read the way the kernel reads it, through the links the archive made: one that
// escapes the top folder on the way (x -> ".", y -> "x/x/../../etc") is refused.
bool Extraction::linksStayInside() {
    if (links_.empty())
        return true;
    // links_ is filled only when links are allowed, and extractZip then insists on a top folder,
    // so the name is not empty here.
    Fd top(openBeneath(destination_, rules_.topFolder, O_PATH | O_DIRECTORY, kNoLinks));
    if (!top.valid())
        return fail(errnoText("cannot open " + rules_.topFolder));
    for (const Link &link : links_) {
        // For the top folder "App", "App/a/link" becomes "a/link", to be resolved with the top
        // folder as the boundary.
        const std::string inside = link.name.substr(rules_.topFolder.size() + 1);
        // Links are followed here, but the kernel stops at any step above the top folder. In the
        // example above the text check counts 1, 2, 1, 0, 1 and passes y, while the kernel stays
        // at the top folder through both x and refuses the first "..". Links that form a circle
        // fail with ELOOP and are refused too.
        Fd resolved(
            openBeneath(top.get(), inside, O_PATH, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS));
        if (resolved.valid())
            continue;
        // A link to nothing is harmless unless it climbs: what it names could appear later.
        if (errno == ENOENT && link.target.find("..") == std::string::npos)
            continue;
        return fail("symbolic link " + quoted(link.name) + " points out of " + rules_.topFolder +
                    " (" + link.target + ")");
    }
    return true;
}

void Extraction::applyFolderModes() {
    // In reverse, a folder listed after its parent is handled before it, and for a folder listed
    // twice the first entry's mode is applied last and wins. Folders made just as parents have no
    // record here and keep their creation mode.
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
        // Opened for reading because fchmod does not work on an O_PATH descriptor.
        Fd fd(openBeneath(destination_, folder->name, O_RDONLY | O_DIRECTORY, kNoLinks));
        if (fd.valid())
            ::fchmod(fd.get(), folder->mode);
    }
}

bool Extraction::reportProgress() {
    if (!progress_)
        return true;
    // Filter -1 is the last in libarchive's chain, so this counts bytes taken from the archive
    // file rather than bytes unpacked. That matches archiveSize_; the cap at 1.0 covers parts read
    // more than once.
    const double read = static_cast<double>(archive_filter_bytes(archive_.get(), -1));
    const double fraction =
        archiveSize_ == 0 ? 1.0 : std::min(1.0, read / static_cast<double>(archiveSize_));
    if (progress_(fraction))
        return true;
    return fail("stopped");
}

}  // namespace

bool zipNameStaysInside(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    // One trailing slash marks a folder and is dropped. "a//" still ends in a slash after that,
    // gives an empty component and is refused.
    if (name.back() == '/')
        name.remove_suffix(1);
    // Components are compared whole, so "a/../b" is refused while "a..b" is an ordinary name.
    for (size_t start = 0; start <= name.size();) {
        size_t slash = std::min(name.find('/', start), name.size());
        std::string_view component = name.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

ZipExtractResult extractZip(int archiveFd, int destinationFd, const ZipExtractRules &rules,
                            const ZipExtractProgress &progress) {
    // Both link checks measure from the top folder, so without one they would have no boundary to
    // hold a link to.
    if (rules.linksAllowed && rules.topFolder.empty()) {
        ZipExtractResult refused;
        refused.problem = "links are judged against a top folder, and none is given";
        return refused;
    }
    return Extraction(archiveFd, destinationFd, rules, progress).run();
}

}  // namespace platform
