#pragma once
// The branded installer: a whole copy of an installer bundle (every file below it, symbolic
// links kept as links, so a packaged bundle with Contents/Frameworks and Contents/PlugIns stays
// packaged) with the product's names in its Info.plist, an init.txt pointing at the site, and
// a strings table per language.

#include <string>

#include "platform/core/plist.h"
#include "tools/hoist-publish/publisher_file.h"

namespace hoist::publish {

// The bundle `release` copies when neither the publisher file nor --template names one: the
// hoist.app built beside this tool (<build>/bin/hoist-publish -> <build>/hoist.app), or, when
// that one is not packaged and `make package` has packaged build/release/hoist.app, that one.
std::string defaultTemplateBundle();

// Whether a bundle carries its shared libraries (Contents/Frameworks, as `make package` makes).
bool isPackagedBundle(const std::string &path);

// Throws PublishError unless `path` is an installer bundle: Contents/Info.plist naming a
// CFBundleExecutable that exists in Contents/MacOS.
void checkTemplateBundle(const std::string &path);

// The init.txt of the branded installer; minimumVersion is the version it is published with.
platform::PlistDictionary brandedInitTxt(const PublisherFile &publisher,
                                         const std::string &publicKeyBase64,
                                         const std::string &minimumVersion);

// Throws PublishError for a texts.<lang> key the installer never looks up: one of no strings
// table of the template, nor PRODUCT_NAME, CYCLEIMG_PRE, PRIVACY or EULA. A template without
// tables says nothing about its keys; then every key is taken.
void checkTextKeys(const PublisherFile &publisher, const std::string &templatePath);

// Copies `templatePath` to `bundlePath` (which must not exist) and brands it.
void writeBrandedBundle(const PublisherFile &publisher, const std::string &templatePath,
                        const std::string &bundlePath, const std::string &publicKeyBase64,
                        const std::string &minimumVersion);

// The end user's instructions packed beside the bundle: how to unpack and what to start.
inline constexpr const char *kPackageReadmeName = "README.txt";

// <bundle>.tar.xz beside the bundle, holding README.txt (written in `workFolder` first) and
// the bundle: names sorted, owner 0, times of 1980-01-01, xz in fixed blocks on every core, so
// the same bundle gives the same bytes.
void writeBundleTarXz(const std::string &bundlePath, const std::string &workFolder);

// <name>.run beside <name>.app: one self-extracting file (Debian's makeself) that checks its
// own digest, unpacks the bundle into a temporary folder, starts its executable and removes
// the folder when it ends (chmod +x and run it, or `sh <name>.run`). Staged in `workFolder`.
inline constexpr const char *kRunStartName = "start-installer";
void writeBundleRun(const std::string &bundlePath, const std::string &workFolder);

}  // namespace hoist::publish
