/*
 * Lets a site be read the same way from a folder or over HTTP: a path inside the site goes in, the
 * path of a file on disk comes out. SiteSource::open() picks the kind by the prefix of its
 * argument. The folder kind hands out the site's own file, while the address kind downloads a copy
 * into the work folder, which the base class creates on construction and deletes on destruction. A
 * downloaded path is therefore valid only while its source lives. A file that cannot be had is
 * reported through *why, whereas a source that cannot be set up throws PublishError.
 */
#include "tools/hoist-publish/site_source.h"

#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/core/files.h"
#include "platform/core/url_loader.h"
#include "tools/hoist-publish/publish_error.h"

namespace hoist::publish {

namespace {

namespace fs = std::filesystem;

// Archives of a real product can be large; a site check still keeps one in memory at a time.
constexpr size_t kMaxFetchBytes = size_t{2} * 1024 * 1024 * 1024;
// The files the check reads as text (site.json, init.txt, Info.plist, side files, statements,
// the configuration) are small: an endless answer there ends at this size.
constexpr size_t kMaxTextBytes = 64 * 1024;
// A document of the site (a page, a PDF) only has to be there.
constexpr size_t kMaxDocumentBytes = 16 * 1024 * 1024;

// Goes by the end of the name, case included: "archives/x.zip" may reach 2 GiB,
// "archives/x.zip.sig" ends in .sig and gets 64 KiB, and "X.ZIP" falls through to the 16 MiB for
// documents.
size_t fetchLimit(const std::string &relative) {
    for (const char *packed : {".zip", ".tar.xz", ".run"}) {
        if (relative.ends_with(packed))
            return kMaxFetchBytes;
    }
    for (const char *small : {".json", ".txt", ".plist", ".md5", ".sig", ".strings"}) {
        if (relative.ends_with(small))
            return kMaxTextBytes;
    }
    return kMaxDocumentBytes;
}
constexpr std::chrono::minutes kFetchTimeout{10};

std::string makeWorkFolder() {
    const char *tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both lead to /tmp. mkdtemp() replaces the XXXXXX in place, so
    // it needs this writable string, which afterwards holds the real path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hoist-publish-check-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw PublishError(pattern + ": cannot create: " + std::strerror(errno));
    return pattern;
}

// A site path as it goes into an address: "/" kept, anything but unreserved characters
// percent-encoded (the branded bundle's name holds spaces).
std::string encodedPath(const std::string &relative) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would be undefined for isalnum() and a wrong
    // index into hex. A space (0x20) becomes %20, and a two-byte UTF-8 character becomes two
    // escapes, such as %C3%A9.
    for (unsigned char c : relative) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Returns paths into the site itself, not copies, so callers must not modify or delete what they
// get.
class FolderSource : public SiteSource {
  public:
    explicit FolderSource(std::string root) : root_(std::move(root)) {}
    std::optional<std::string> file(const std::string &relative, std::string *why) override {
        std::string path = root_ + "/" + relative;
        std::error_code error;
        // With the error_code overload a failed lookup does not throw; it ends as "missing", and
        // so does a folder at that path.
        if (!fs::is_regular_file(path, error)) {
            *why = path + ": missing";
            return std::nullopt;
        }
        return path;
    }
    bool isLocal() const override { return true; }

  private:
    std::string root_;
};

class AddressSource : public SiteSource {
  public:
    // back() needs a non-empty string. open() ensures that by creating this class only after an
    // http prefix has matched.
    explicit AddressSource(std::string base) : base_(std::move(base)) {
        if (base_.back() != '/')
            base_ += '/';
    }
    std::optional<std::string> file(const std::string &relative, std::string *why) override {
        platform::UrlRequest request;
        request.url = base_ + encodedPath(relative);
        request.timeout = kFetchTimeout;
        request.maxBodyBytes = fetchLimit(relative);
        // Asks caches on the way to revalidate, so that the check sees what the server holds now,
        // not an older copy.
        request.headers = {{"Cache-Control", "no-cache"}};
        platform::UrlResponse response = platform::loadUrl(request);
        // A completed exchange is not enough: a status other than 200, such as 404 or 206, also
        // counts as failure.
        if (!response.ok() || response.statusCode != 200) {
            *why = request.url + ": " +
                   (response.ok() ? "HTTP status " + std::to_string(response.statusCode)
                                  : response.error);
            return std::nullopt;
        }
        // Numbered names need no subfolders for the slashes in `relative`, and asking for the same
        // file twice leaves the first copy untouched. Nothing is reused: a second request
        // downloads again.
        std::string path = work_ + "/fetched-" + std::to_string(++count_);
        if (!platform::writeFileAtomically(path, response.body)) {
            *why = path + ": cannot write";
            return std::nullopt;
        }
        return path;
    }
    bool isLocal() const override { return false; }

  private:
    std::string base_;
    int count_ = 0;
};

}  // namespace

SiteSource::SiteSource() : work_(makeWorkFolder()) {}

// The error_code overload keeps the destructor from throwing over a file that cannot be removed;
// what is left behind is ignored.
SiteSource::~SiteSource() {
    std::error_code error;
    fs::remove_all(work_, error);
}

bool isSiteAddress(const std::string &siteDirOrUrl) {
    return siteDirOrUrl.rfind("http://", 0) == 0 || siteDirOrUrl.rfind("https://", 0) == 0;
}

std::unique_ptr<SiteSource> SiteSource::open(const std::string &siteDirOrUrl) {
    if (isSiteAddress(siteDirOrUrl))
        return std::make_unique<AddressSource>(siteDirOrUrl);
    if (!platform::isDirectory(siteDirOrUrl))
        throw PublishError(siteDirOrUrl + ": neither a site folder nor an http(s) address");
    return std::make_unique<FolderSource>(siteDirOrUrl);
}

}  // namespace hoist::publish
