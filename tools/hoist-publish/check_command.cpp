/*
 * Checks a published site, local or served, the way an installer would meet it, and prints a line
 * per check. runCheck() settles the expected key, reads the manifest through checkSite(), then
 * runs the classes of checks in a fixed order and stops after the first class with a failure. The
 * order matters, because the checks pass what they learn through one Context: the manifest, then
 * init.txt, then the install ratio, which decides what archives are looked for. Files are reached
 * through SiteSource, so nearly all checks are the same for a folder and for an address.
 */
#include "tools/hoist-publish/check_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "installer/carousel/cycle_description.h"
#include "installer/carousel/cycle_package.h"
#include "installer/pipeline/archive_signature.h"
#include "installer/pipeline/edition_split.h"
#include "installer/pipeline/file_digest.h"
#include "installer/pipeline/release_statement.h"
#include "installer/pipeline/side_file.h"
#include "platform/core/files.h"
#include "platform/core/plist.h"
#include "platform/core/task.h"
#include "platform/core/zip_extract.h"
#include "tools/hoist-publish/publish_error.h"
#include "tools/hoist-publish/site_layout.h"
#include "tools/hoist-publish/site_source.h"

namespace hoist::publish {

namespace {

// Keys of init.txt that must hold a non-empty text.
const char *const kRequiredTexts[] = {"productID", "productGUID", "product",  "BundleId",
                                      "privacy",   "eula",        "WebConfig"};
// The archive addresses, by processor family and host. checkInitKeys() tests them as addresses and
// checkArchives() follows them to the files.
const char *const kArchiveKeys[] = {"inteldownloadcdn", "inteldownload", "M1downloadcdn",
                                    "M1download"};

// One line per check; counts the failures of the class under way.
class Report {
  public:
    void ok(const std::string &what) {
        std::printf("ok    %s: %s\n", class_.c_str(), what.c_str());
    }
    void fail(const std::string &what) {
        std::printf("FAIL  %s: %s\n", class_.c_str(), what.c_str());
        // The only place the count changes, so a new kind of failure has to go through fail() to
        // stop the run.
        ++failures_;
    }
    // Both texts are built by the caller whether or not the check passes, so they must be valid to
    // compute in either case.
    void check(bool passed, const std::string &what, const std::string &why) {
        passed ? ok(what) : fail(what + ": " + why);
    }
    // Changes the printed name and leaves the count alone. That is enough because runCheck() ends
    // at the first class that is not clean, so the next one starts from zero.
    void begin(const std::string &name) { class_ = name; }
    bool clean() const { return failures_ == 0; }

  private:
    std::string class_;
    int failures_ = 0;
};

// What the checks share. checkSite() fills the manifest, checkInstallerBundle() init,
// checkInitKeys() the key, and checkConfiguration() the ratio and hasRelease; a check moved ahead
// of its supplier would see the empty defaults. runCheck() initializes the fields by position, so
// a new field has to be added there in the same place.
struct Context {
    SiteSource &source;
    Report &report;
    SiteManifest manifest;
    platform::PlistDictionary init;
    std::optional<PublicKey> key;
    int ratio = 0;
    bool hasRelease = false;  // the manifest lists a release edition
};

// A missing key and a value that is not text both give "", so callers need one test for "nothing
// usable here".
std::string text(const platform::PlistDictionary &dictionary, const std::string &key) {
    auto it = dictionary.find(key);
    const std::string *value = it == dictionary.end() ? nullptr : it->second.asString();
    return value ? *value : "";
}

// The site path of an address the installer fetches, or nullopt when it lies outside.
std::optional<std::string> sitePath(const SiteManifest &manifest, const std::string &address) {
    // The base address is tried before the CDN address, and the matching one is cut off. Both
    // hosts thus lead to the same relative path, which lets checkArchives() recognize one archive
    // behind several addresses.
    for (const std::string &base : {manifest.baseAddress, manifest.cdnAddress}) {
        if (address.rfind(base, 0) == 0)
            return address.substr(base.size());
    }
    return std::nullopt;
}

// Fetches and parses in one step. Whichever of the two fails leaves its reason in *why.
std::optional<platform::PlistDictionary> plistFile(Context &c, const std::string &relative,
                                                   std::string *why) {
    auto path = c.source.file(relative, why);
    if (!path)
        return std::nullopt;
    return platform::readPlistDictionary(*path, why);
}

// Runs ahead of the classes, since each of them needs the manifest. False ends the whole check.
bool checkSite(Context &c) {
    c.report.begin("site");
    std::string why;
    auto path = c.source.file(kManifestName, &why);
    if (!path) {
        c.report.fail(std::string(kManifestName) + ": " + why);
        return false;
    }
    try {
        // An unreadable file is parsed as empty text, so parseManifest() is the one judge of what
        // makes a manifest.
        c.manifest = parseManifest(platform::readWholeFile(*path).value_or(""), kManifestName);
    } catch (const PublishError &error) {
        c.report.fail(error.what());
        return false;
    }
    c.report.ok(std::string(kManifestName) + ": " + c.manifest.product + " " + c.manifest.version);
    return true;
}

// Failures inside leave c.init empty, which runCheck() takes as the sign to skip checkInitKeys().
void checkInstallerBundle(Context &c) {
    const std::string contents = c.manifest.installer + "/Contents/";
    std::string why;
    auto info = plistFile(c, contents + "Info.plist", &why);
    if (!info) {
        c.report.fail("Info.plist: " + why);
        return;
    }
    std::string name = text(*info, "CFBundleName"), executable = text(*info, "CFBundleExecutable");
    c.report.check(!name.empty() && !text(*info, "CFBundleIdentifier").empty(),
                   "Info.plist names the installer \"" + name + "\"",
                   "CFBundleName or CFBundleIdentifier missing");
    // Execute permission is a property of a file on disk, so it is tested for a local site folder
    // and left out for a served one.
    if (c.source.isLocal()) {
        auto path = c.source.file(contents + "MacOS/" + executable, &why);
        c.report.check(path && ::access(path->c_str(), X_OK) == 0,
                       "executable Contents/MacOS/" + executable, "missing or not executable");
    }
    auto init = plistFile(c, contents + "Resources/init.txt", &why);
    if (!init) {
        c.report.fail("init.txt: " + why);
        return;
    }
    c.init = *init;
}

// Judges init.txt in three steps: required texts, the signing key, then the addresses. Without an
// expected key the bundle's key is still decoded, but it is compared with nothing.
void checkInitKeys(Context &c, const std::optional<ExpectedKey> &expected) {
    for (const char *key : kRequiredTexts)
        c.report.check(!text(c.init, key).empty(), std::string("init.txt ") + key, "missing");
    c.report.check(text(c.init, "product") == c.manifest.product,
                   "init.txt product is " + c.manifest.product,
                   "it is \"" + text(c.init, "product") + "\"");
    std::string keyText = text(c.init, "publicKey");
    c.key = decodePublicKey(keyText);
    c.report.check(c.key.has_value(), "init.txt publicKey",
                   keyText.empty()
                       ? "missing: the installer would accept any archive whose digest matches"
                       : "not base64 of a 32-byte Ed25519 key");
    // The decoded keys are compared, not their base64 text.
    if (c.key && expected)
        c.report.check(decodePublicKey(expected->base64) == c.key,
                       "publicKey is the expected key (from " + expected->source + ")",
                       "the bundle carries another key: installers in users' hands would "
                       "refuse every archive (-3001)");
    std::vector<std::string> addresses = {"privacy", "eula", "WebConfig"};
    addresses.insert(addresses.end(), std::begin(kArchiveKeys), std::end(kArchiveKeys));
    // A site without carousel languages has no such key in init.txt, and asking for it would fail
    // a correct site.
    if (!c.manifest.languages.empty())
        addresses.push_back("downloadCycleImg");
    for (const std::string &key : addresses) {
        std::string address = text(c.init, key), problem = addressSchemeProblem(address);
        // The privacy and license pages may live on another host. The configuration, archives and
        // carousel must lie under the site's base or CDN address.
        bool inside = key == "privacy" || key == "eula" || sitePath(c.manifest, address);
        // A problem with the scheme is kept as the message, as it would explain a failed prefix
        // match as well.
        if (problem.empty() && !inside)
            problem = "lies outside the site " + c.manifest.baseAddress;
        c.report.check(problem.empty(), "init.txt " + key + " " + address, problem);
    }
}

// Follows WebConfig from init.txt to the file on the site and reads the share of installs that get
// the release edition. checkArchives() uses both results set here.
void checkConfiguration(Context &c) {
    std::string why;
    auto relative = sitePath(c.manifest, text(c.init, "WebConfig"));
    // With WebConfig outside the site nothing is fetched and why stays empty, hence the separate
    // message below.
    auto path = relative ? c.source.file(*relative, &why) : std::nullopt;
    if (!path) {
        c.report.fail("remote configuration: " + (relative ? why : "outside the site"));
        return;
    }
    RemoteRatio ratio = read_install_ratio(platform::readWholeFile(*path).value_or(""));
    if (ratio.status != RemoteRatio::Status::Found) {
        c.report.fail("remote configuration: " + (ratio.status == RemoteRatio::Status::ParseError
                                                      ? ratio.error
                                                      : "no installConfig.install_B_ratio"));
        return;
    }
    // Stored before the range test. A value such as 120 counts as a failure, which stops the run
    // before checkArchives() could use it.
    c.ratio = ratio.ratio;
    c.report.check(ratio.ratio >= 0 && ratio.ratio <= 100,
                   "install_B_ratio " + std::to_string(ratio.ratio), "outside 0-100");
    c.hasRelease = std::find(c.manifest.editions.begin(), c.manifest.editions.end(), "release") !=
                   c.manifest.editions.end();
    // At ratio 0 no release edition is needed. From 1 upwards some users would be sent to it, so
    // the manifest has to list one.
    if (ratio.ratio > 0)
        c.report.check(c.hasRelease, "the ratio has a release edition to offer",
                       "the site has no release archive");
}

// Why the unpacked product would not start, or "": the executable CFBundleExecutable names is a
// regular file with its executable bits (from the archive's mode bits) set.
std::string unpackedExecutableProblem(const std::string &app,
                                      const platform::PlistDictionary &info) {
    // A name with a slash could point outside Contents/MacOS, so it is treated like a missing
    // name.
    const std::string name = text(info, "CFBundleExecutable");
    if (name.empty() || name.find('/') != std::string::npos)
        return "Info.plist names no CFBundleExecutable";
    const std::string path = app + "/Contents/MacOS/" + name;
    struct stat status {};
    // stat() follows symbolic links, so a link that leads to a regular file passes.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return "Contents/MacOS/" + name + " (CFBundleExecutable) is missing";
    // The owner's bit decides. The message spells the mode as three octal digits, taken three bits
    // at a time: 0644 is shown as 644.
    if ((status.st_mode & S_IXUSR) == 0)
        return "Contents/MacOS/" + name + " is not executable (mode " +
               std::to_string((status.st_mode >> 6) & 7) +
               std::to_string((status.st_mode >> 3) & 7) + std::to_string(status.st_mode & 7) + ")";
    return "";
}

// ProductVersion of <product>.app inside the archive, unpacked into a temporary folder by the
// installer's own extractor with the installer's rules; *why says why it could not be.
std::optional<std::string> archiveVersion(const std::string &zip, const std::string &product,
                                          std::string *why, std::string *executableProblem) {
    // An unset TMPDIR and an empty one both fall back to /tmp.
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/hoist-check-XXXXXX";
    // mkdtemp() replaces the six X in place, so folder holds the real name from here on.
    if (::mkdtemp(folder.data()) == nullptr) {
        *why = "cannot create a temporary folder";
        return std::nullopt;
    }
    int archive = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    int destination = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    platform::ZipExtractRules rules;
    rules.topFolder = product + ".app";
    // Links are let through because the extraction is judged by the installer's own rules.
    rules.linksAllowed = true;
    platform::ZipExtractResult unpacked;
    // Both descriptors must be open before extraction. A failure of either is reported the same
    // way as an archive the extractor refuses.
    if (archive >= 0 && destination >= 0)
        unpacked = platform::extractZip(archive, destination, rules);
    else
        unpacked.problem = "cannot be opened";
    if (archive >= 0)
        ::close(archive);
    if (destination >= 0)
        ::close(destination);
    std::optional<platform::PlistDictionary> info;
    std::string plistProblem;
    if (unpacked.ok)
        info = platform::readPlistDictionary(folder + "/" + product + ".app/Contents/Info.plist",
                                             &plistProblem);
    // Has to happen while the unpacked files exist. The result goes out separately, so a bad
    // executable does not hide the version.
    if (info)
        *executableProblem = unpackedExecutableProblem(folder + "/" + product + ".app", *info);
    std::error_code error;
    // The folder goes before the outcome is judged, so the returns below leave nothing behind.
    // What they need is already in unpacked, info and the problem texts.
    std::filesystem::remove_all(folder, error);
    if (!unpacked.ok) {
        *why = "the installer would refuse it: " + unpacked.problem;
        return std::nullopt;
    }
    if (!info) {
        *why = "Contents/Info.plist does not parse: " + plistProblem;
        return std::nullopt;
    }
    auto found = info ? info->find("ProductVersion") : decltype(info->find(""))();
    const std::string *version = info && found != info->end() ? found->second.asString() : nullptr;
    if (!version) {
        *why = "its ProductVersion is missing";
        return std::nullopt;
    }
    // The same reading is applied to the side file's name in checkArchive(), so both versions are
    // compared with the manifest in one form.
    return version_in_text(*version);
}

// The release statement beside the archive, checked as the installer checks it.
void checkStatement(Context &c, const std::string &relative, const std::string &zip,
                    const std::string &statementPath) {
    std::string why;
    std::optional<SignedStatement> statement =
        read_statement_file(platform::readWholeFile(statementPath).value_or(""), &why);
    if (!statement) {
        c.report.fail(relative + ".sig: " + why);
        return;
    }
    // The digests are taken from the archive as it is now, not from its side file, so the
    // statement is tested against the real bytes.
    int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    std::optional<FileDigests> digests = fd >= 0 ? descriptor_digests(fd) : std::nullopt;
    if (fd >= 0)
        ::close(fd);
    if (!digests) {
        c.report.fail(relative + ": cannot read back");
        return;
    }
    ExpectedRelease expected;
    // Without a slash find_last_of() gives npos, and adding 1 wraps to 0, so the whole path is the
    // name.
    expected.name = relative.substr(relative.find_last_of('/') + 1);
    // The suffix is the one checkArchives() adds: "demo-r.zip" is the release edition and
    // "demo.zip" the official one.
    expected.edition = relative.ends_with("-r.zip") ? "release" : "official";
    expected.version = c.manifest.version;
    // Content and signature are two checks: a statement can be correctly signed and still describe
    // another archive, version or edition.
    std::optional<std::string> mismatch =
        statement_mismatch(statement->statement, expected, *digests);
    c.report.check(!mismatch, relative + ".sig describes the archive", mismatch.value_or(""));
    if (c.key)
        c.report.check(statement_signature_valid(*statement, *c.key), relative + " signature",
                       "the statement's signature does not match the key");
}

// Tests one archive against the three things published with it: the digest in its .md5 file, the
// version in the manifest, and the signed .sig statement. A failed digest or version does not stop
// the rest, so one run shows as much as possible.
void checkArchive(Context &c, const std::string &relative) {
    std::string why;
    auto zip = c.source.file(relative, &why);
    if (!zip) {
        c.report.fail(why);
        return;
    }
    auto sidePath = c.source.file(relative + ".md5", &why);
    auto side = read_side_file(sidePath ? platform::readWholeFile(*sidePath) : std::nullopt);
    if (!side) {
        // Either the file could not be fetched, and why tells the reason, or it was fetched and
        // its text has the wrong form.
        c.report.fail(relative + ".md5: " + (sidePath ? "not \"<md5> *<name>\"" : why));
    } else {
        auto digest = file_md5_hex(*zip);
        c.report.check(digest && digest_matches(side->expectedDigest, *digest),
                       relative + " digest", "differs from its side file");
        // An absent version never equals the manifest's, so a side file naming none fails here as
        // well.
        auto named = version_in_text(side->namePiece);
        c.report.check(named == c.manifest.version,
                       relative + ".md5 names version " + c.manifest.version,
                       "it names " + named.value_or("no version"));
    }
    std::string unpackProblem, executableProblem;
    auto inside = archiveVersion(*zip, c.manifest.product, &unpackProblem, &executableProblem);
    c.report.check(inside == c.manifest.version,
                   relative + " holds " + c.manifest.product + ".app " + c.manifest.version,
                   inside ? "its ProductVersion is " + *inside : unpackProblem);
    // The executable is reported when the version could be read; otherwise the line above already
    // says why the archive cannot be used.
    if (inside)
        c.report.check(executableProblem.empty(),
                       relative + ": the product's executable is a regular executable file",
                       executableProblem + ": the installed product would not start");
    auto sigPath = c.source.file(relative + ".sig", &why);
    if (!sigPath) {
        c.report.fail(relative + ".sig: " + why);
        return;
    }
    checkStatement(c, relative, *zip, *sigPath);
}

void checkArchives(Context &c) {
    // The four keys often lead to the same file, since brandedInitTxt() gives both processor
    // families one address per host. Remembering the paths avoids unpacking the same archive
    // again.
    std::set<std::string> seen;
    for (const char *key : kArchiveKeys) {
        auto official = sitePath(c.manifest, text(c.init, key));
        if (!official)
            continue;  // reported with the installer
        std::vector<std::string> editions = {*official};
        // The release edition is checked when users may be sent to it, and also at ratio 0 when
        // the manifest lists one, so raising the ratio later does not expose an unchecked archive.
        if (c.ratio > 0 || c.hasRelease) {
            std::string release = *official;
            // The last ".zip" is replaced: "archives/demo.zip" becomes "archives/demo-r.zip".
            release.replace(release.rfind(".zip"), 4, "-r.zip");
            editions.push_back(release);
        }
        for (const std::string &relative : editions) {
            if (seen.insert(relative).second)
                checkArchive(c, relative);
        }
    }
}

// The package as the installer takes it: entry checks, unpacking, description, images.
void checkCarouselPackage(Context &c, const std::string &prefix, const std::string &lang) {
    const std::string name = "cyclescroll-" + lang + ".zip";
    std::string why;
    auto zip = c.source.file(prefix + name, &why);
    if (!zip) {
        c.report.fail(why);
        return;
    }
    // A folder per language, so pages of one package cannot stand in for images missing from
    // another.
    const std::string folder = c.source.workFolder() + "/carousel-" + lang;
    CycleUnpackResult unpacked = unpackCyclePackage(*zip, folder);
    if (!unpacked.usable) {
        c.report.fail(name + ": " + unpacked.problem);
        return;
    }
    auto description = platform::readPlistDictionary(folder + "/CycleScroll.txt", &why);
    if (!description) {
        c.report.fail(name + ": CycleScroll.txt: " + why);
        return;
    }
    int pages = cyclePageCount(*description);
    c.report.check(pages > 0, name + ": " + std::to_string(pages) + " pages", "CycleNum is 0");
    // cyclePage() counts from 0, the printed page number from 1.
    for (int i = 0; i < pages; ++i) {
        CyclePage page = cyclePage(*description, i);
        auto image = platform::readWholeFile(folder + "/" + page.imageName);
        c.report.check(!page.imageName.empty() && image && !image->empty(),
                       name + ": page " + std::to_string(i + 1) + " image " + page.imageName,
                       "missing or empty");
    }
}

// The last line of a tool's output: where tar says why it stopped, after what it listed.
std::string lastLine(std::string output) {
    // Trailing line feeds go first, or the last line would be empty: "a", "b" and a final line
    // feed give "b". Text without a line feed comes back whole.
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output.substr(output.find_last_of('\n') + 1);
}

// The listing of a packed installer, read whole. A .run package is a shell script followed by
// its xz payload: the script is never run here (it came from the site); the payload is read
// from its first byte on, which its header (a few KiB of text) holds no copy of.
platform::TaskResult packageListing(const std::string &relative, const std::string &path) {
    if (!relative.ends_with(".run"))
        return platform::runTask("/usr/bin/tar", {"-tJf", path});
    // The length is given because the marker ends in a zero byte, at which a plain C string would
    // stop. The literal is split so that the 7 is not read as a further digit of the \xfd escape.
    static const std::string kXzMagic(
        "\xfd"
        "7zXZ\0",
        6);
    // Bounds the search and the memory it takes, however large the package is.
    constexpr size_t kHeaderLimit = 256 * 1024;
    std::string head;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        head.resize(kHeaderLimit);
        // Cut to the bytes really read, so a file shorter than the limit is not searched past its
        // end.
        head.resize(std::fread(head.data(), 1, head.size(), file));
        std::fclose(file);
    }
    const size_t payload = head.find(kXzMagic);
    if (payload == std::string::npos) {
        platform::TaskResult none;
        // Travels as output, where checkPackages() looks for the reason of a failed listing.
        none.output = "no xz payload after the script";
        return none;
    }
    // tail counts bytes from 1 and find() from 0: a payload found at offset 20000 starts at tail's
    // byte 20001. The status of a pipeline is that of its last command, so it is tar that decides
    // success.
    return platform::runTask("/bin/sh", {"-c", "tail -c +\"$1\" \"$2\" | tar -tJf -", "sh",
                                         std::to_string(payload + 1), path});
}

// Each packed installer read whole: tar's reading of the xz stream checks its integrity, and
// the listing must hold the installer's executable.
void checkPackages(Context &c) {
    for (const std::string &relative : c.manifest.packages) {
        std::string why;
        auto path = c.source.file(relative, &why);
        if (!path) {
            c.report.fail(relative + ": " + why);
            continue;
        }
        platform::TaskResult listing = packageListing(relative, *path);
        // The last part of the installer's path, which is the folder name writeBundleTarXz() and
        // writeBundleRun() pack.
        const std::string bundle = c.manifest.installer.substr(c.manifest.installer.rfind('/') + 1);
        // A clean listing alone is not enough: an intact archive of something else would list
        // without error too.
        c.report.check(listing.succeeded() &&
                           listing.output.find(bundle + "/Contents/MacOS/") != std::string::npos,
                       relative + " unpacks whole",
                       listing.succeeded() ? "it holds no " + bundle + "/Contents/MacOS/"
                                           : "tar: " + lastLine(listing.output));
    }
}

// Every document the site carries, and every page of the site the installer links to, is there.
void checkDocuments(Context &c) {
    // A set, because the privacy and license pages may be among the manifest's documents as well.
    // Pages on other hosts are left out, as sitePath() gives nothing for them.
    std::set<std::string> paths(c.manifest.documents.begin(), c.manifest.documents.end());
    for (const char *key : {"privacy", "eula"}) {
        if (auto relative = sitePath(c.manifest, text(c.init, key)))
            paths.insert(*relative);
    }
    for (const std::string &relative : paths) {
        std::string why;
        // check() takes why by reference, so it sees the text that file() wrote whichever argument
        // is evaluated first.
        c.report.check(c.source.file(relative, &why).has_value(), relative + " is there", why);
    }
}

// The manifest decides which languages to test, and init.txt where their packages lie.
void checkCarousel(Context &c) {
    if (c.manifest.languages.empty())
        return;
    auto prefix = sitePath(c.manifest, text(c.init, "downloadCycleImg"));
    if (!prefix)
        return;  // reported with the installer
    for (const std::string &lang : c.manifest.languages)
        checkCarouselPackage(c, *prefix, lang);
}

// publicKey of a branded bundle's init.txt on this machine; nullopt with *why when there is
// none.
std::optional<std::string> bundlePublicKey(const std::string &bundle, std::string *why) {
    // Returns the base64 text as stored, after proving that it decodes. Callers decode it again
    // where they compare.
    const std::string path = bundle + "/Contents/Resources/init.txt";
    auto init = platform::readPlistDictionary(path, why);
    if (!init) {
        *why = path + ": " + *why;
        return std::nullopt;
    }
    std::string key = text(*init, "publicKey");
    if (!decodePublicKey(key)) {
        *why = path + ": publicKey: missing or not an Ed25519 key";
        return std::nullopt;
    }
    return key;
}

// The site folder's own branded installer, as its site.json names it; nullopt when the
// manifest cannot tell (the site check reports why).
std::optional<std::string> ownInstaller(const std::string &siteDir) {
    const std::string manifestPath = siteDir + "/" + kManifestName;
    auto bytes = platform::readWholeFile(manifestPath);
    // A damaged manifest is not reported from here: checkSite() parses the same file later and
    // prints the reason as an ordinary failed check.
    try {
        if (bytes)
            return siteDir + "/" + parseManifest(*bytes, manifestPath).installer;
    } catch (const PublishError &) {
    }
    return std::nullopt;
}

}  // namespace

// Finds the key that the site's installer ought to carry. An explicit key comes first, then a
// given installer bundle, then the site folder's own bundle. A bad value for either option throws;
// a local site without a usable bundle gives nullopt, and the comparison is left out.
std::optional<ExpectedKey> expectedKey(const CheckOptions &options) {
    if (options.publicKey) {
        if (!decodePublicKey(*options.publicKey))
            throw PublishError("--public-key: not base64 of a 32-byte Ed25519 key");
        return ExpectedKey{*options.publicKey, "--public-key"};
    }
    std::string why;
    if (options.installer) {
        auto key = bundlePublicKey(*options.installer, &why);
        if (!key)
            throw PublishError("--installer: " + why);
        return ExpectedKey{*key, "the branded installer " + *options.installer};
    }
    // Otherwise a replaced site could bring a new key together with archives signed by it, and the
    // comparison would agree with itself.
    if (isSiteAddress(options.site))
        throw PublishError(options.site +
                           ": a served site cannot vouch for its own key; pass the key the "
                           "installers in users' hands carry: --public-key publisher.pub (made "
                           "by `hoist-publish keys`) or --installer BUNDLE (the branded "
                           "installer you ship)");
    // For a local folder the comparison is with its own installer, and the source text says so, so
    // that the printed result does not look like independent proof.
    const std::optional<std::string> bundle = ownInstaller(options.site);
    auto key = bundle ? bundlePublicKey(*bundle, &why) : std::nullopt;
    if (!key)
        return std::nullopt;
    return ExpectedKey{*key,
                       "the site's own branded installer " + *bundle + "; no --public-key given"};
}

// Returns 0 when everything passes and 1 when a check fails. Mistakes in the options leave as a
// PublishError from expectedKey(), before the site is opened.
int runCheck(const CheckOptions &options) {
    const std::optional<ExpectedKey> expected = expectedKey(options);
    if (expected)
        std::printf("key   expected from %s\n", expected->source.c_str());
    std::unique_ptr<SiteSource> source = SiteSource::open(options.site);
    Report report;
    Context c{*source, report, {}, {}, std::nullopt, 0, false};
    // Listed in the order they depend on each other: the archives need init.txt from the installer
    // class and the ratio from the configuration class. The lambdas hold c and expected by
    // reference and run within this function.
    const std::vector<std::pair<const char *, std::function<void()>>> classes = {
        {"installer",
         [&] {
             checkInstallerBundle(c);
             // An empty init was already reported, and testing its keys would add a failure for
             // each of them.
             if (!c.init.empty())
                 checkInitKeys(c, expected);
         }},
        {"configuration", [&] { checkConfiguration(c); }},
        {"archives", [&] { checkArchives(c); }},
        {"carousel", [&] { checkCarousel(c); }},
        {"packages", [&] { checkPackages(c); }},
        {"documents", [&] { checkDocuments(c); }},
    };
    if (!checkSite(c))
        return 1;
    for (const auto &[name, run] : classes) {
        report.begin(name);
        run();
        // Looked at after the whole class has run, so the user sees the other problems of that
        // class too, but not follow-up errors from later ones.
        if (!report.clean()) {
            std::printf("check failed in %s: later checks were not run\n", name);
            return 1;
        }
    }
    std::printf("site %s passes every check\n", options.site.c_str());
    return 0;
}

}  // namespace hoist::publish
