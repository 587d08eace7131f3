#pragma once
// What `check` reads a site from: a site folder, or the address it is served at. Either way
// a file is named by its path inside the site and handed over as a file on disk.

#include <memory>
#include <optional>
#include <string>

namespace hoist::publish {

// Whether `check` reads the site from an http(s):// address rather than a folder.
bool isSiteAddress(const std::string &siteDirOrUrl);

class SiteSource {
  public:
    virtual ~SiteSource();  // removes the work folder
    // A file on disk holding the site's file at `relative` ("archives/x.zip"); nullopt with
    // the reason in *why when it is missing or cannot be fetched.
    virtual std::optional<std::string> file(const std::string &relative, std::string *why) = 0;
    // Whether the site is a folder on this machine (executables can be looked at).
    virtual bool isLocal() const = 0;
    // The folder where downloads and unpacked packages go; removed with the source.
    const std::string &workFolder() const { return work_; }

    // A folder, or an http(s):// address. Throws PublishError.
    static std::unique_ptr<SiteSource> open(const std::string &siteDirOrUrl);

  protected:
    SiteSource();
    std::string work_;
};

}  // namespace hoist::publish
