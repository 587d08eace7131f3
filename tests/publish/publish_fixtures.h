#pragma once
// A small product ("Tiny.app" 1.2.3, official and release builds), a small installer
// template (with a symbolic link and a Frameworks folder, as a packaged bundle has), carousel
// images, a key pair and a publisher file naming them, all in one temporary folder.

#include <json/json.h>

#include <string>
#include <vector>

#include "platform/core/task.h"
#include "tests/support/temp_dir.h"

namespace hoist::test {

struct ToolRun {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// A test name made of a case's description (letters and digits, "_" for the rest).
std::string caseName(const char *description);

// Runs hoist-publish with the arguments.
ToolRun runPublish(const std::vector<std::string> &arguments);

class PublishWorkspace {
  public:
    PublishWorkspace();

    const std::string &root() const { return dir_.path(); }
    std::string path(const std::string &name) const { return dir_.file(name); }
    // Writes the bundle of one build: <folder>/Tiny.app with this ProductVersion.
    void writeProduct(const std::string &folder, const std::string &version,
                      const std::string &edition);
    // The publisher file as JSON; tests change it before writing it.
    Json::Value publisher;
    // Writes `publisher` to publisher.json and returns its path.
    std::string writePublisher() const;
    // keys into keys/, release into `site` (relative); fails the test on an error.
    void makeKeys();
    std::string release(const std::string &site = "site");
    std::string publicKey() const;

    std::string templateBundle() const { return path("template/Setup.app"); }

  private:
    void writeTemplate();
    void writeCarouselImages();
    TempDir dir_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
// Recomputes <zip>.md5 so that it matches the zip again (a tampering that keeps the digest).
void rewriteSideFile(const std::string &zip, const std::string &namePiece);

}  // namespace hoist::test
