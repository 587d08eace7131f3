/*
 * Checks the entries of a product archive before unpacking and returns the first problem found as
 * a text, or nullopt when there is none. unsafe_product_archive opens the file and hands it to
 * unsafe_product_entry, which walks the directory once for names and link targets while collecting
 * the links, then again for entries below a link. The second walk has to wait for the first to
 * end, because a link may be listed after the entries that go through its name.
 */
#include "installer/pipeline/archive_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "platform/core/zip_directory.h"

namespace hoist {

namespace {

constexpr size_t kMaxLinkTarget = 4096;  // PATH_MAX: no real link is longer

std::string quoted(const std::string &name) {
    return "\"" + name + "\"";
}

// The compare takes in the "/", so for the bundle "P.app" the name "P.apple/x" is refused; the
// size test refuses a bare "P.app".
bool insideBundle(const std::string &name, const std::string &bundleName) {
    return platform::zipNameStaysInside(name) && name.size() > bundleName.size() &&
           name.compare(0, bundleName.size() + 1, bundleName + "/") == 0;
}

// Whether a link at `linkName` (inside the bundle) pointing at `target` resolves inside the
// bundle folder, read the way the kernel would, from the link's own folder.
bool targetStaysInBundle(const std::string &linkName, const std::string &target) {
    // The kernel ends a path at a NUL, so a target holding one would lead elsewhere than the text
    // checked here.
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos)
        return false;
    // Folders below the bundle folder that hold the link ("P.app/a/l": one, "a").
    long depth = -1;
    // Starting at -1 leaves out the slash after the bundle folder itself, so "P.app/l" gives 0.
    for (char c : linkName)
        depth += c == '/';
    for (size_t start = 0; start <= target.size();) {
        size_t slash = std::min(target.find('/', start), target.size());
        std::string component = target.substr(start, slash - start);
        // From "P.app/a/l" the target "../b" takes the depth from 1 to 0 and back to 1 and stays
        // inside, while "../../b" reaches -1 and is refused. The test is made at each step, so a
        // target that leaves the bundle and comes back is refused too.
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

std::optional<std::string> unsafeLink(const platform::ZipSource &archive,
                                      const platform::ZipEntry &entry) {
    std::string error;
    std::optional<std::string> target =
        platform::readZipEntryContent(archive, entry, kMaxLinkTarget, &error);
    if (!target)
        return "symbolic link " + quoted(entry.name) + " cannot be read: " + error;
    if (!targetStaysInBundle(entry.name, *target))
        return "symbolic link " + quoted(entry.name) + " points out of the bundle (" + *target +
               ")";
    return std::nullopt;
}

// An entry that unzip would write through another entry that is a link.
std::optional<std::string> entryBelowALink(const std::vector<platform::ZipEntry> &entries,
                                           const std::set<std::string> &links) {
    for (const platform::ZipEntry &entry : entries) {
        // For "P.app/a/b" this looks up "P.app" and "P.app/a". The full name is left out, so a
        // link does not count as lying below itself.
        for (size_t slash = entry.name.find('/'); slash != std::string::npos;
             slash = entry.name.find('/', slash + 1)) {
            if (links.count(entry.name.substr(0, slash)))
                return "entry " + quoted(entry.name) + " lies below the symbolic link " +
                       quoted(entry.name.substr(0, slash));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> unsafe_product_entry(const platform::ZipSource &archive,
                                                const std::string &bundleName) {
    std::string error;
    auto entries = platform::readZipDirectory(archive, &error);
    if (!entries)
        return error;
    if (entries->empty())
        return "the archive holds no entries";
    std::set<std::string> links;
    for (const platform::ZipEntry &entry : *entries) {
        if (!insideBundle(entry.name, bundleName))
            return "entry " + quoted(entry.name) + " lies outside " + bundleName + "/";
        // unzip would write it under its Unicode name; one name is all a product needs.
        if (!entry.unicodeName.empty() && entry.unicodeName != entry.name)
            return "entry " + quoted(entry.name) + " is named " + quoted(entry.unicodeName) +
                   " too";
        if (entry.symbolicLink) {
            if (auto problem = unsafeLink(archive, entry))
                return problem;
            links.insert(entry.name);
        }
    }
    return entryBelowALink(*entries, links);
}

std::optional<std::string> unsafe_product_archive(const std::string &path,
                                                  const std::string &bundleName) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot read " + path + ": " + std::strerror(errno);
    // The temporary source lasts until the end of this statement, so reading is over before the
    // descriptor is closed.
    std::optional<std::string> problem =
        unsafe_product_entry(platform::ZipFileSource(fd), bundleName);
    ::close(fd);
    return problem;
}

}  // namespace hoist
