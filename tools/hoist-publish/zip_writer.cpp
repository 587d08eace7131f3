/*
 * Packs files, folders and symbolic links into a ZIP in which listing order, file times, owners
 * and umask leave no trace. collectTree() turns a path into name and path pairs, and
 * writeReproducibleZip() sorts such pairs, refuses duplicates and writes them one by one. Output
 * goes to a ".partial" file that is renamed over the target at the end, so a failure leaves an
 * earlier ZIP in place. Problems are thrown as PublishError.
 */
#include "tools/hoist-publish/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "tools/hoist-publish/publish_error.h"

namespace hoist::publish {

namespace {

namespace fs = std::filesystem;

constexpr time_t kTimestamp = 315532800;  // 1980-01-01 00:00 UTC, the first ZIP time
constexpr size_t kChunk = 64 * 1024;
// Plain ZIP counts entries in 16 bits and sizes in 32, with the all-ones value reserved to
// announce ZIP64. Hence 65,534 entries at most, and a file size that must stay below 0xffffffff.
constexpr size_t kMaxEntries = 0xfffe;
constexpr uint64_t kPlainZipLimit = 0xffffffffull;

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// libarchive's codes are negative and get lower as they get worse, so warnings pass and only
// ARCHIVE_FAILED and ARCHIVE_FATAL throw.
void check(archive *zip, int status, const std::string &what) {
    if (status < ARCHIVE_WARN) {
        const char *text = archive_error_string(zip);
        throw PublishError(what + ": " + (text ? text : "cannot write"));
    }
}

// Modes reduced to what an installed product needs, so the owner's umask never shows.
mode_t reducedMode(const struct stat &info) {
    if (S_ISLNK(info.st_mode))
        return S_IFLNK | 0777;
    if (S_ISDIR(info.st_mode))
        return S_IFDIR | 0755;
    // Only the owner's execute bit survives: 0700 and 0775 both become 0755, while 0600 and 0664
    // become 0644.
    return S_IFREG | ((info.st_mode & S_IXUSR) ? 0755 : 0644);
}

void writeContent(archive *zip, const ZipSource &source) {
    // writeEntry() saw a regular file here. O_NOFOLLOW makes the open fail if a link has taken its
    // place since.
    int fd = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw PublishError(source.path + ": cannot read: " + std::strerror(errno));
    char buffer[kChunk];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int saved = errno;
            ::close(fd);
            if (n < 0)
                throw PublishError(source.path + ": cannot read: " + std::strerror(saved));
            return;
        }
        // A short count is as much a failure as a negative one. Passing ARCHIVE_FATAL makes
        // check() throw in both cases, after the descriptor has been closed.
        if (archive_write_data(zip, buffer, static_cast<size_t>(n)) != n) {
            ::close(fd);
            check(zip, ARCHIVE_FATAL, source.path);
        }
    }
}

void writeEntry(archive *zip, const ZipSource &source) {
    // lstat() describes a link itself; stat() would pack the file it points at instead.
    struct stat info {};
    if (::lstat(source.path.c_str(), &info) != 0)
        throw PublishError(source.path + ": cannot read: " + std::strerror(errno));
    Entry entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), source.name.c_str());
    archive_entry_set_mode(entry.get(), reducedMode(info));
    archive_entry_set_mtime(entry.get(), kTimestamp, 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    std::string target;
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        target = fs::read_symlink(source.path, error).string();
        if (error)
            throw PublishError(source.path + ": cannot read the link: " + error.message());
        archive_entry_set_symlink_utf8(entry.get(), target.c_str());
    } else if (S_ISREG(info.st_mode)) {
        // The size belongs to the header, so it must be set before archive_write_header().
        archive_entry_set_size(entry.get(), info.st_size);
    } else if (!S_ISDIR(info.st_mode)) {
        throw PublishError(source.path + ": neither a file, a folder nor a link");
    }
    // The header has to come before the data. Folders and links are complete with it; regular
    // files still need their content.
    check(zip, archive_write_header(zip, entry.get()), source.path);
    if (S_ISREG(info.st_mode))
        writeContent(zip, source);
}

}  // namespace

// For name "App" and a tree holding bin/run, the result is "App/", "App/bin/" and "App/bin/run",
// the trailing slash marking folders. A file, or a link even to a folder, gives a single entry
// under `name`.
std::vector<ZipSource> collectTree(const std::string &path, const std::string &name) {
    std::vector<ZipSource> sources;
    std::error_code error;
    bool folder = fs::is_directory(fs::symlink_status(path, error));
    sources.push_back({folder ? name + "/" : name, path});
    if (!folder)
        return sources;
    // Without follow_directory_symlink, links to folders are listed but not entered, so a link
    // back to a parent cannot cause endless recursion.
    fs::recursive_directory_iterator it(path, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        // Lexically: a symbolic link is named for itself, not for what it points at.
        std::string relative = it->path().lexically_relative(path).generic_string();
        bool isFolder = it->is_directory(error) && !it->is_symlink(error);
        sources.push_back({name + "/" + relative + (isFolder ? "/" : ""), it->path().string()});
    }
    // A failed increment() ends the loop just as the end of the tree does; without this test a
    // partial list would pass for the whole tree.
    if (error)
        throw PublishError(path + ": cannot list: " + error.message());
    return sources;
}

void writeReproducibleZip(const std::string &zipPath, std::vector<ZipSource> sources) {
    // Directory listing order varies between file systems, so names decide. A folder's name is a
    // prefix of its children's names and therefore sorts before them.
    std::sort(sources.begin(), sources.end(),
              [](const ZipSource &a, const ZipSource &b) { return a.name < b.name; });
    // After sorting, equal names are neighbours, so one pass finds them.
    for (size_t i = 1; i < sources.size(); ++i) {
        if (sources[i].name == sources[i - 1].name)
            throw PublishError(zipPath + ": two entries named " + sources[i].name);
    }
    if (sources.size() > kMaxEntries)
        throw PublishError(zipPath + ": more than 65 534 entries");
    // Lying beside the target keeps both on one file system, where rename() replaces an old ZIP in
    // a single step.
    const std::string partial = zipPath + ".partial";
    try {
        // Declared inside the try block, so unwinding closes the partial file before the handler
        // unlinks it.
        Writer zip(archive_write_new(), archive_write_free);
        archive_write_set_format_zip(zip.get());
        check(zip.get(), archive_write_zip_set_compression_deflate(zip.get()), zipPath);
        check(zip.get(), archive_write_open_filename(zip.get(), partial.c_str()), partial);
        for (const ZipSource &source : sources)
            writeEntry(zip.get(), source);
        // Closing writes the central directory, so the size is final only afterwards. The explicit
        // call also brings errors to check(), which a close from the unique_ptr's deleter would
        // lose.
        check(zip.get(), archive_write_close(zip.get()), partial);
        struct stat info {};
        if (::stat(partial.c_str(), &info) != 0 ||
            static_cast<uint64_t>(info.st_size) >= kPlainZipLimit)
            throw PublishError(zipPath + ": larger than 4 GiB");
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    if (::rename(partial.c_str(), zipPath.c_str()) != 0) {
        int saved = errno;
        ::unlink(partial.c_str());
        throw PublishError(zipPath + ": cannot write: " + std::strerror(saved));
    }
}

}  // namespace hoist::publish
