/*
 * Writes ZIP archives whose bytes depend on the entries' names, contents and kinds, not on
 * timestamps, listing order or exact permissions, given the same zlib. collectTree lists a file or
 * folder tree as sources; writeReproducibleZip sorts them, writes each as a local header and data,
 * then adds the central directory and end record. Each Entry is filled while its data is written
 * and read again for the directory, so the entries must come first. Output goes to a ".partial"
 * file that is renamed only when complete. There is no ZIP64 support, so sizes, offsets and the
 * entry count are checked against the plain format's limits.
 */
#include "tools/hoist-publish/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>

#include "tools/hoist-publish/publish_error.h"

namespace hoist::publish {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kVersionNeeded = 20;
// The high byte 3 says Unix, which tells readers that the upper half of the external attributes
// holds a Unix mode.
constexpr uint16_t kMadeByUnix = (3u << 8) | 20u;
constexpr uint16_t kUtf8Names = 0x0800;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// A fixed date and time instead of the file's own, so that touching a source does not change the
// archive.
constexpr uint16_t kDosTime = 0;                          // 00:00:00
constexpr uint16_t kDosDate = (0u << 9) | (1u << 5) | 1;  // 1980-01-01
constexpr uint32_t kDosDirectory = 0x10;
constexpr size_t kChunk = 64 * 1024;
// 0xffffffff itself marks a ZIP64 value in these fields, so the checks refuse it too (>=).
constexpr uint64_t kPlainZipLimit = std::numeric_limits<uint32_t>::max();

// Little-endian: put(out, 0x0800, 2) appends 00 08. Bytes of `value` beyond `width` are dropped
// without an error, so limits have to be checked by the caller.
void put(std::string &out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

struct Entry {
    std::string name;
    uint16_t method = kStored;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint32_t mode = 0;  // Unix type and permission bits
    // Where the entry's local header starts; used to patch that header and to point at it from the
    // central directory.
    uint64_t offset = 0;
};

// An output file written at increasing offsets, with fields patched in place afterwards.
class Output {
  public:
    explicit Output(const std::string &path) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0)
            fail();
    }
    ~Output() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    uint64_t offset() const { return offset_; }
    void write(const void *data, size_t size) {
        const char *at = static_cast<const char *>(data);
        while (size > 0) {
            ssize_t n = ::write(fd_, at, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail();
            at += n;
            size -= static_cast<size_t>(n);
            offset_ += static_cast<uint64_t>(n);
        }
    }
    void write(const std::string &bytes) { write(bytes.data(), bytes.size()); }
    void patch(uint64_t at, const std::string &bytes) {
        // pwrite() leaves the file position alone, so the next write() still appends at the end.
        if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
            static_cast<ssize_t>(bytes.size()))
            fail();
    }
    // Has to come before the rename. The result of close() is checked because a write error may
    // surface only there; afterwards fd_ is -1 and the destructor has nothing to close.
    void finish() {
        if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
            fd_ = -1;
            fail();
        }
        fd_ = -1;
    }

  private:
    // Reads errno, so it must be called straight after the call that failed.
    [[noreturn]] void fail() {
        throw PublishError(path_ + ": cannot write: " + std::strerror(errno));
    }
    std::string path_;
    int fd_ = -1;
    uint64_t offset_ = 0;
};

// The fields the local and the central header share, from "version needed" to the extra
// field's length (always 0).
void putCommonFields(std::string &h, const Entry &entry) {
    put(h, kVersionNeeded, 2);
    put(h, kUtf8Names, 2);
    put(h, entry.method, 2);
    put(h, kDosTime, 2);
    put(h, kDosDate, 2);
    put(h, entry.crc, 4);
    put(h, entry.compressed, 4);
    put(h, entry.size, 4);
    put(h, entry.name.size(), 2);
    put(h, 0, 2);
}

std::string localHeader(const Entry &entry) {
    std::string h;
    put(h, kLocalSignature, 4);
    putCommonFields(h, entry);
    return h + entry.name;
}

std::string centralHeader(const Entry &entry) {
    std::string h;
    put(h, kCentralSignature, 4);
    put(h, kMadeByUnix, 2);
    putCommonFields(h, entry);
    put(h, 0, 2);  // comment
    put(h, 0, 2);  // disk
    put(h, 0, 2);  // internal attributes
    // The DOS folder flag serves readers that ignore the Unix mode.
    uint32_t dos = (entry.mode & S_IFMT) == S_IFDIR ? kDosDirectory : 0;
    // A plain 0644 file has mode 0x81a4 (type and permissions), which gives 0x81a40000 here.
    put(h, (static_cast<uint64_t>(entry.mode) << 16) | dos, 4);
    put(h, entry.offset, 4);
    return h + entry.name;
}

// The stored bytes of a folder (none) or a symbolic link (its target).
void writeStored(Output &out, Entry &entry, const std::string &bytes) {
    // Size and digest are known before the header is written, so it needs no patching later.
    entry.method = kStored;
    entry.size = entry.compressed = bytes.size();
    entry.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
    out.write(localHeader(entry));
    out.write(bytes);
}

// Streams a file through deflate, then fills in the local header's digest and sizes.
void writeDeflated(Output &out, Entry &entry, const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw PublishError(path + ": cannot read: " + std::strerror(errno));
    entry.method = kDeflated;
    // Digest and sizes are still 0 here; the header only holds their place until the data has been
    // streamed.
    out.write(localHeader(entry));
    z_stream z{};
    // Negative window bits ask for raw deflate, without the zlib header and trailer, as ZIP
    // requires.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        ::close(fd);
        throw PublishError(path + ": deflate cannot start");
    }
    std::string in(kChunk, '\0'), buffer(kChunk, '\0');
    uLong crc = crc32(0, nullptr, 0);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        ssize_t n = ::read(fd, in.data(), in.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int saved = errno;
            deflateEnd(&z);
            ::close(fd);
            throw PublishError(path + ": cannot read: " + std::strerror(saved));
        }
        // Counts the bytes actually read and not the size from lstat(), so the header matches the
        // data even if the file changes meanwhile.
        entry.size += static_cast<uint64_t>(n);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(in.data()), static_cast<uInt>(n));
        // The end of the file shows as a read of 0, which makes one last pass with Z_FINISH and no
        // input. An empty file goes straight there and gets a 2-byte deflate stream with size 0.
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef *>(in.data());
        z.avail_in = static_cast<uInt>(n);
        // A full output buffer means deflate may hold more, so it is called again until room is
        // left over. By then it has used all of the input, and `in` can be refilled.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            size_t produced = buffer.size() - z.avail_out;
            out.write(buffer.data(), produced);
            entry.compressed += produced;
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    ::close(fd);
    // Must precede the patch, whose fields are 4 bytes wide.
    if (entry.size >= kPlainZipLimit || entry.compressed >= kPlainZipLimit)
        throw PublishError(path + ": larger than 4 GiB, which a plain ZIP archive cannot hold");
    entry.crc = static_cast<uint32_t>(crc);
    std::string fields;
    put(fields, entry.crc, 4);
    put(fields, entry.compressed, 4);
    put(fields, entry.size, 4);
    // The digest starts 14 bytes into the local header: 4 for the signature, then five 2-byte
    // fields. The two sizes follow it directly, so one 12-byte patch covers all three.
    out.patch(entry.offset + 14, fields);
}

void writeEntry(Output &out, const ZipSource &source, std::vector<Entry> &entries) {
    struct stat info {};
    // lstat() and not stat(), so that a symbolic link is stored as a link and not as a copy of its
    // target.
    if (::lstat(source.path.c_str(), &info) != 0)
        throw PublishError(source.path + ": " + std::strerror(errno));
    Entry entry;
    entry.name = source.name;
    entry.offset = out.offset();
    if (entry.offset >= kPlainZipLimit)
        throw PublishError("archive larger than 4 GiB, which a plain ZIP archive cannot hold");
    if (S_ISDIR(info.st_mode)) {
        // ZIP marks a folder by the slash at the end of its name; this adds it for sources that
        // came without one.
        if (entry.name.empty() || entry.name.back() != '/')
            entry.name += '/';
        entry.mode = S_IFDIR | 0755;
        writeStored(out, entry, "");
    } else if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        fs::path target = fs::read_symlink(source.path, error);
        if (error)
            throw PublishError(source.path + ": " + error.message());
        entry.mode = S_IFLNK | 0777;
        writeStored(out, entry, target.string());
    } else if (S_ISREG(info.st_mode)) {
        // Only executable or not survives: 0700 becomes 0755 and 0640 becomes 0644, so the umask
        // of the building machine does not show in the archive.
        entry.mode = S_IFREG | ((info.st_mode & 0111) != 0 ? 0755 : 0644);
        writeDeflated(out, entry, source.path);
    } else {
        throw PublishError(source.path + ": neither a file, a folder nor a symbolic link");
    }
    entries.push_back(entry);
}

}  // namespace

std::vector<ZipSource> collectTree(const std::string &path, const std::string &name) {
    std::vector<ZipSource> sources;
    std::error_code error;
    // Looks at the path itself, so a link to a folder is a single entry and is not walked. A
    // missing path also comes back as one source; writeEntry then reports it.
    bool folder = fs::is_directory(fs::symlink_status(path, error));
    sources.push_back({folder ? name + "/" : name, path});
    if (!folder)
        return sources;
    // Without the follow option, the walk does not descend into linked folders, which also rules
    // out endless loops.
    fs::recursive_directory_iterator it(path, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        // Lexically: a symbolic link is named for itself, not for what it points at.
        std::string relative = it->path().lexically_relative(path).generic_string();
        // is_directory() follows links, so links are excluded by hand; otherwise a link to a
        // folder would be named like a folder.
        bool isFolder = it->is_directory(error) && !it->is_symlink(error);
        sources.push_back({name + "/" + relative + (isFolder ? "/" : ""), it->path().string()});
    }
    if (error)
        throw PublishError(path + ": cannot list: " + error.message());
    return sources;
}

void writeReproducibleZip(const std::string &zipPath, std::vector<ZipSource> sources) {
    // Folder listing order varies between machines, so names decide. A folder "a/" sorts before
    // "a/b", being its prefix.
    std::sort(sources.begin(), sources.end(),
              [](const ZipSource &a, const ZipSource &b) { return a.name < b.name; });
    // After sorting, equal names are neighbours, so one pass finds them.
    for (size_t i = 1; i < sources.size(); ++i) {
        if (sources[i].name == sources[i - 1].name)
            throw PublishError(zipPath + ": two entries named " + sources[i].name);
    }
    // The count field has 2 bytes and 0xffff is the ZIP64 marker, which leaves 65534 as the
    // largest count.
    if (sources.size() >= 0xffff)
        throw PublishError(zipPath + ": more than 65 534 entries");
    // Beside the target, so that the rename stays on one file system and replaces an earlier
    // archive in one step.
    const std::string partial = zipPath + ".partial";
    try {
        Output out(partial);
        std::vector<Entry> entries;
        for (const ZipSource &source : sources)
            writeEntry(out, source, entries);
        // Taken before the directory is written, as the end record must say where it starts.
        uint64_t directoryStart = out.offset();
        std::string directory;
        for (const Entry &entry : entries)
            directory += centralHeader(entry);
        if (directoryStart + directory.size() >= kPlainZipLimit)
            throw PublishError(zipPath + ": larger than 4 GiB");
        std::string end;
        put(end, kEndSignature, 4);
        put(end, 0, 2);
        put(end, 0, 2);
        // The count goes in twice: entries on this disk and entries in the whole archive, equal
        // because there is only one disk.
        put(end, entries.size(), 2);
        put(end, entries.size(), 2);
        put(end, directory.size(), 4);
        put(end, directoryStart, 4);
        put(end, 0, 2);
        out.write(directory);
        out.write(end);
        out.finish();
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    if (::rename(partial.c_str(), zipPath.c_str()) != 0) {
        // Kept because unlink() may overwrite errno before the message is built.
        int saved = errno;
        ::unlink(partial.c_str());
        throw PublishError(zipPath + ": cannot write: " + std::strerror(saved));
    }
}

}  // namespace hoist::publish
