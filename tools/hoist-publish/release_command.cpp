/*
 * Builds a whole release site from a publisher file in a staging folder beside the target, then
 * swaps it in by renames. runRelease drives the work: it applies the command line's overrides,
 * loads the signing key, and checks the product builds, the template and the earlier site before
 * the first write. The checks on the earlier site have to come before the swap, because they read
 * its manifest and its installer's init.txt. The name list from siteEntries is used twice:
 * keptEntries weighs the old folder against it, and the new manifest stores it so that the next
 * release knows what it may replace. Problems found on the way are thrown as PublishError, and the
 * staging folder is then removed by its destructor.
 */
#include "tools/hoist-publish/release_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "installer/pipeline/archive_signature.h"
#include "installer/pipeline/file_digest.h"
#include "installer/pipeline/side_file.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "tools/hoist-publish/branded_bundle.h"
#include "tools/hoist-publish/publish_error.h"
#include "tools/hoist-publish/publisher_file.h"
#include "tools/hoist-publish/signing_keys.h"
#include "tools/hoist-publish/site_layout.h"
#include "tools/hoist-publish/zip_writer.h"

namespace hoist::publish {

namespace {

namespace fs = std::filesystem;

// Filled by readProductBuild once its checks have passed; writeArchive relies on that and does not
// check the bundle again.
struct ProductBuild {
    std::string bundlePath;  // <build folder>/<product>.app
    std::string version;     // x.y.z from its ProductVersion
};

// The product bundle of a build folder, checked against the publisher file.
ProductBuild readProductBuild(const PublisherFile &publisher, const std::string &folder,
                              const std::string &field) {
    // The version stays empty until ProductVersion has been parsed. A folder "out" and a product
    // named "Foo" give "out/Foo.app".
    ProductBuild build{folder + "/" + publisher.productName + ".app", ""};
    const std::string where = publisher.path + ": " + field;
    auto bundle = platform::Bundle::open(build.bundlePath);
    if (!bundle)
        throw PublishError(where + ": " + build.bundlePath + " is not a product bundle");
    const std::string info = build.bundlePath + "/Contents/Info.plist";
    std::string identifier = bundle->identifier();
    if (identifier != publisher.bundleIdentifier)
        throw PublishError(info + ": CFBundleIdentifier is \"" + identifier +
                           "\" but product.bundleIdentifier in " + publisher.path + " is \"" +
                           publisher.bundleIdentifier + "\"");
    auto productVersion = bundle->infoString("ProductVersion");
    if (!productVersion)
        throw PublishError(info + ": ProductVersion: missing (the installer compares it)");
    // The version is taken out of the text, so what is passed on is the extracted form and not the
    // raw ProductVersion string. It ends up in the side file, the signed statement, the branded
    // bundle and the manifest.
    auto version = version_in_text(*productVersion);
    if (!version)
        throw PublishError(info + ": ProductVersion: \"" + *productVersion +
                           "\" holds no version of the form 1.2.3");
    build.version = *version;
    auto executable = bundle->executablePath();
    struct stat status {};
    if (!executable)
        throw PublishError(info + ": CFBundleExecutable: missing (the installer starts it)");
    // stat follows symbolic links, so a link to a regular file passes. The mode is looked at only
    // when stat succeeded, because status holds nothing useful otherwise.
    if (::stat(executable->c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        throw PublishError(info + ": CFBundleExecutable: " + *executable +
                           " is missing or not a file: the installed product would not start");
    // The owner's execute bit decides: mode 0644 is refused, 0744 passes.
    if ((status.st_mode & S_IXUSR) == 0)
        throw PublishError(info + ": CFBundleExecutable: " + *executable +
                           " is not executable (chmod +x it): the installed product would not "
                           "start");
    return build;
}

// Creating the parent folders first lets callers pass nested paths, such as a document named
// "docs/a.html", without preparing the site. A folder that cannot be made and a file that cannot
// be written end in the same error.
void writeText(const std::string &path, const std::string &text) {
    if (!platform::createDirectories(platform::parentPath(path)) ||
        !platform::writeFileAtomically(path, text))
        throw PublishError(path + ": cannot write");
}

// <name>.zip (or -r.zip), its side file naming the version and its signature.
void writeArchive(const std::string &site, const std::string &fileName, const std::string &sideName,
                  const ProductBuild &build, const std::string &productName,
                  const SigningKey &key) {
    const std::string zip = site + "/" + kArchivesFolder + fileName;
    platform::createDirectories(platform::parentPath(zip));
    // The entries sit under "<productName>.app" whatever the build folder is called, so the
    // archive unpacks to the product's own bundle name.
    writeReproducibleZip(zip, collectTree(build.bundlePath, productName + ".app"));
    // The digests come from the finished file read back from disk, so the side file and the
    // signature describe the bytes that will be served. A failed open and a failed read both leave
    // digests empty and share one error below.
    int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    std::optional<FileDigests> digests = fd >= 0 ? descriptor_digests(fd) : std::nullopt;
    if (fd >= 0)
        ::close(fd);
    if (!digests)
        throw PublishError(zip + ": cannot read back");
    // The line has the form md5sum uses for binary files, "<md5> *<name>". The name is the
    // versioned one: for "app.zip" at version 1.2.3 it reads "app-1.2.3.zip", although the archive
    // itself is stored without a version.
    writeText(zip + ".md5", digests->md5 + " *" + sideName + "\n");
    // The signature covers file name, edition, version, size and SHA-256 together, so changing one
    // of them means signing again. The edition follows from the file name's ending: "app.zip" is
    // official, "app-r.zip" is release.
    const ReleaseStatement statement{fileName,
                                     fileName.ends_with("-r.zip") ? "release" : "official",
                                     build.version, digests->size, digests->sha256};
    writeText(zip + ".sig", key.signStatement(statement));
    std::printf("archive   %s%s (%s, version %s)\n", kArchivesFolder, fileName.c_str(),
                digests->md5.c_str(), build.version.c_str());
}

// Joins with commas and no spaces: {0, 10, 300, 40} becomes "0,10,300,40", and an empty list
// becomes an empty string.
std::string numberList(const std::vector<int> &numbers) {
    std::string out;
    for (size_t i = 0; i < numbers.size(); ++i)
        out += (i ? "," : "") + std::to_string(numbers[i]);
    return out;
}

// CycleScroll.txt and the page images, zipped flat as the installer unpacks them.
void writeCarouselPackage(const std::string &site, const std::string &work, const std::string &lang,
                          const std::vector<CarouselPage> &pages) {
    platform::PlistDictionary description;
    description["CycleNum"] = static_cast<int>(pages.size());
    std::vector<ZipSource> sources;
    for (size_t i = 0; i < pages.size(); ++i) {
        const CarouselPage &page = pages[i];
        // The description's keys count from 1 while the vector counts from 0, so pages[0] fills
        // CycleImg1, CycleText1 and so on up to CycleNum.
        const std::string n = std::to_string(i + 1);
        // Without a "/" in the path find_last_of gives npos, and npos + 1 wraps to 0, so the whole
        // path is taken as the name.
        const std::string image = page.imagePath.substr(page.imagePath.find_last_of('/') + 1);
        description["CycleImg" + n] = image;
        description["CycleText" + n] = page.caption;
        description["CycleFontSize" + n] = page.fontSize;
        description["CycleRect" + n] = numberList(page.rect);
        description["CycleColor" + n] = numberList(page.color);
        sources.push_back({image, page.imagePath});
        if (page.image2xPath)  // the description keeps naming the plain picture
            sources.push_back({highDensityName(image), *page.image2xPath});
    }
    // The language is part of the working file's name so that the descriptions of several
    // languages do not overwrite each other; inside each zip the entry is plain "CycleScroll.txt".
    const std::string descriptionPath = work + "/CycleScroll-" + lang + ".txt";
    writeText(descriptionPath, platform::plistToXml(platform::PlistValue(description)));
    sources.push_back({"CycleScroll.txt", descriptionPath});
    const std::string zip = site + "/" + kCarouselFolder + "cyclescroll-" + lang + ".zip";
    platform::createDirectories(platform::parentPath(zip));
    writeReproducibleZip(zip, sources);
    std::printf("carousel  %scyclescroll-%s.zip (%zu pages)\n", kCarouselFolder, lang.c_str(),
                pages.size());
}

// The map's key is the path inside the site and its value the file to copy. Each file is read
// whole into memory before it is written.
void copyDocuments(const std::string &site, const PublisherFile &publisher) {
    for (const auto &[name, source] : publisher.documents) {
        std::string error;
        auto bytes = platform::readWholeFile(source, &error);
        if (!bytes)
            throw PublishError(publisher.path + ": site.documents." + name + ": " + source + ": " +
                               error);
        writeText(site + "/" + name, *bytes);
        std::printf("document  %s\n", name.c_str());
    }
}

// SITE_DIR may be replaced only when it is missing, empty or an earlier site.
void checkReplaceable(const std::string &siteDir) {
    std::error_code error;
    if (!fs::exists(siteDir, error))
        return;
    if (!fs::is_directory(siteDir, error))
        throw PublishError(siteDir + ": exists and is not a folder");
    // A query that fails here yields false instead of throwing, so a folder that cannot be
    // examined ends in the refusal below rather than being replaced.
    if (fs::is_empty(siteDir, error) || fs::exists(siteDir + "/" + kManifestName, error))
        return;
    throw PublishError(siteDir + ": exists, is not empty and holds no " +
                       std::string(kManifestName) + "; it is not replaced");
}

// The names directly inside the new site: what a later release may replace.
std::vector<std::string> siteEntries(const PublisherFile &publisher) {
    // The set drops duplicates and sorts the names. The manifest's own name belongs to it,
    // otherwise keptEntries could take an earlier site.json for a foreign file.
    std::set<std::string> names = {"archives", "config", "installer", kManifestName};
    if (!publisher.carousel.empty())
        names.insert("carousel");
    // Only the first path component counts: "docs/a.html" and "docs/b.html" add "docs" once, and
    // "index.html", having no "/", adds itself.
    for (const auto &[path, source] : publisher.documents)
        names.insert(path.substr(0, path.find('/')));
    return {names.begin(), names.end()};
}

// What of the earlier site is not the release's and stays: the folders holding a site of
// their own (a site for a rotated key beside the old one). Anything else the earlier release
// did not write is refused, so nothing of someone else's is removed without a word.
std::vector<std::string> keptEntries(const std::string &siteDir,
                                     const std::vector<std::string> &newEntries) {
    auto bytes = platform::readWholeFile(siteDir + "/" + kManifestName);
    if (!bytes)
        return {};  // missing or empty: nothing to keep
    SiteManifest earlier = parseManifest(*bytes, siteDir + "/" + kManifestName);
    // An earlier manifest that lists no entries is treated as if it had listed the standard
    // generated ones.
    std::vector<std::string> replaced =
        earlier.entries.empty() ? kGeneratedEntries : earlier.entries;
    auto listed = [](const std::vector<std::string> &list, const std::string &name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    std::vector<std::string> kept, foreign;
    std::error_code error;
    // Each top-level name is sorted into kept, foreign or replaceable. If the earlier release
    // wrote "archives" and the folder also holds "v2" with its own site.json and "notes.txt", then
    // "v2" is kept, "notes.txt" is foreign unless the new release writes that name, and "archives"
    // goes with the old site.
    for (fs::directory_iterator it(siteDir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // symlink_status does not follow links, so a link to a folder holding a site does not
        // count as a nested site. A name the earlier release wrote does not count either, even if
        // a manifest lies inside it.
        const bool nestedSite = fs::is_directory(it->symlink_status()) &&
                                fs::exists(it->path() / kManifestName) && !listed(replaced, name);
        // Without this stop putInPlace would rename the old folder onto the one staged under the
        // same name.
        if (nestedSite && listed(newEntries, name))
            throw PublishError(siteDir + "/" + name +
                               ": a site of its own, and site.documents "
                               "would write into it; it is not replaced");
        if (nestedSite)
            kept.push_back(name);
        else if (!listed(replaced, name) && !listed(newEntries, name))
            foreign.push_back(name);
    }
    // Opening the folder or stepping through it may have failed, and a failed step ends the loop
    // early. Going on with a partial list could let an unseen entry be deleted with the old site.
    if (error)
        throw PublishError(siteDir + ": cannot list: " + error.message());
    if (!foreign.empty()) {
        std::string names;
        for (const std::string &name : foreign)
            names += (names.empty() ? "" : ", ") + name;
        throw PublishError(siteDir + ": holds " + names +
                           ", which the earlier release did not write (site.json) and which is "
                           "no site of its own; move it away or name it in site.documents. "
                           "Nothing was changed");
    }
    return kept;
}

// Installers already in users' hands carry the earlier site's key and refuse archives signed
// with another (-3001 for every user), so a changed key is refused unless asked for.
void checkKeyContinuity(const std::string &siteDir, const SigningKey &key,
                        const PublisherFile &publisher, bool rotateKey) {
    const std::string manifestPath = siteDir + "/" + kManifestName;
    auto bytes = platform::readWholeFile(manifestPath);
    if (!bytes)
        return;  // no earlier site
    // The manifest's installer path is relative to the site folder; runRelease stores it there as
    // bundleSitePath, so the two must keep the same meaning.
    const std::string init = siteDir + "/" + parseManifest(*bytes, manifestPath).installer +
                             "/Contents/Resources/init.txt";
    auto dictionary = platform::readPlistDictionary(init);
    // The decltype expression only supplies an iterator of the right type when there is no
    // dictionary. It is not read in that case, because the next statement tests dictionary first.
    auto found = dictionary ? dictionary->find("publicKey") : decltype(dictionary->find(""))();
    const std::string *earlier =
        dictionary && found != dictionary->end() ? found->second.asString() : nullptr;
    // With no earlier key to compare there is no ground for a refusal, so the release goes on
    // after a warning.
    if (earlier == nullptr) {
        std::printf("warning   %s: no publicKey to compare with the new one\n", init.c_str());
        return;
    }
    // The keys are compared in decoded form rather than as base64 text.
    if (decodePublicKey(*earlier) == decodePublicKey(key.publicKeyBase64()))
        return;
    if (!rotateKey)
        throw PublishError(init +
                           ": publicKey: the earlier site's installer carries another key than " +
                           publisher.path +
                           ": privateKey; every installer already shipped would refuse this "
                           "release (-3001). Release a new key to a new base address (\"Rotating "
                           "a key\" in docs/publishing.md), or pass --rotate-key to replace "
                           "this site anyway");
    std::printf("key       rotated: the earlier site's installer carried another key\n");
}

// The new site takes the old one's place by renames; the old one goes last. The entries kept
// move into the new site first and back again when the swap fails.
void putInPlace(const std::string &staged, const std::string &siteDir,
                const std::vector<std::string> &kept) {
    std::error_code error;
    // The old site is parked beside the target, for example "site" as "site.old-4242", so that the
    // move is a rename within one parent folder.
    const std::string old = siteDir + ".old-" + std::to_string(::getpid());
    // Records the entries that really moved, so the undo below leaves the others alone.
    std::vector<std::string> moved;
    for (const std::string &name : kept) {
        fs::rename(siteDir + "/" + name, staged + "/" + name, error);
        if (error)
            break;
        moved.push_back(name);
    }
    // Noted before the renames, since afterwards the state of siteDir no longer tells whether
    // there was an old site. Both the undo and the final removal depend on it.
    bool hadSite = fs::exists(siteDir);
    // Each step runs only while error is clear, so the first failure stops the chain and stays in
    // error for the message. The undo uses a code of its own to avoid overwriting it.
    if (!error && hadSite)
        fs::rename(siteDir, old, error);
    if (!error)
        fs::rename(staged, siteDir, error);
    if (error) {
        std::error_code undo;
        // If siteDir is gone at this point, the old site was parked but the staged one did not
        // arrive. It has to come back first, because the kept entries are then moved into it.
        if (hadSite && !fs::exists(siteDir))
            fs::rename(old, siteDir, undo);
        for (const std::string &name : moved)
            fs::rename(staged + "/" + name, siteDir + "/" + name, undo);
        throw PublishError(siteDir + ": cannot put the new site in place: " + error.message());
    }
    for (const std::string &name : kept)
        std::printf("kept      %s/ (a site of its own)\n", name.c_str());
    // By now the kept entries live in the new site, so this does not delete them. A failure is
    // ignored: the new site is already in place and only a leftover folder remains.
    if (hadSite)
        fs::remove_all(old, error);
}

// Removes the staging folder unless it was put in place.
struct StagingFolder {
    // An empty path means there is nothing to clean up; runRelease empties it once the swap has
    // succeeded.
    std::string path;
    ~StagingFolder() {
        // The error_code form keeps a failed deletion from throwing out of the destructor while a
        // PublishError is on its way.
        std::error_code error;
        if (!path.empty())
            fs::remove_all(path, error);
    }
};

// SITE_DIR as an absolute path without a trailing "/", so the staging folder beside it
// ("<SITE_DIR>.partial-<pid>") is never inside it.
std::string siteFolder(const std::string &given) {
    // Works on the text of the path alone, so the folder need not exist: in /home/u,
    // "out/../site/" becomes "/home/u/site".
    fs::path path = fs::absolute(given).lexically_normal();
    std::string text = path.string();
    // The size test leaves a bare "/" standing, so the check below can refuse it.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text == "/" || fs::path(text).filename().empty())
        throw PublishError(given + ": not a folder a site can be written to");
    return text;
}

}  // namespace

void runRelease(const ReleaseOptions &given) {
    ReleaseOptions options = given;
    options.siteDir = siteFolder(given.siteDir);
    PublisherFile publisher = readPublisherFile(options.publisherFile);
    if (options.baseAddress) {
        // Has to be worked out before baseAddress changes. When both addresses were equal, the CDN
        // address follows the override, including the "/" added to it; a CDN address of its own
        // stays as the file gives it.
        bool cdnFollows = publisher.cdnAddress == publisher.baseAddress;
        publisher.baseAddress = *options.baseAddress;
        if (publisher.baseAddress.empty() || publisher.baseAddress.back() != '/')
            publisher.baseAddress += '/';
        if (cdnFollows)
            publisher.cdnAddress = publisher.baseAddress;
    }
    if (options.abRatio) {
        // A ratio above 0 needs a release build, because the "-r.zip" archive is written only when
        // there is one. A ratio of 0 is accepted without it.
        if (*options.abRatio > 0 && !publisher.releaseBuild)
            throw PublishError("--ab-ratio: above 0 but product.releaseBuild in " + publisher.path +
                               " names no release build");
        publisher.abRatio = *options.abRatio;
    }
    // Runs after the overrides, so an address from the command line is held to the same rule as
    // one from the file.
    for (const auto &[field, address] :
         {std::pair<std::string, std::string>{"site.baseAddress", publisher.baseAddress},
          {"site.cdnAddress", publisher.cdnAddress}}) {
        if (std::string problem = addressSchemeProblem(address); !problem.empty())
            throw PublishError(publisher.path + ": " + field + ": " + address + ": " + problem);
    }
    SigningKey key = SigningKey::load(publisher.privateKeyPath);
    ProductBuild official =
        readProductBuild(publisher, publisher.officialBuild, "product.officialBuild");
    std::optional<ProductBuild> release;
    if (publisher.releaseBuild) {
        release = readProductBuild(publisher, *publisher.releaseBuild, "product.releaseBuild");
        // The manifest and the branded bundle carry a single version, the official build's, so
        // both editions must agree on it.
        if (release->version != official.version)
            throw PublishError(publisher.path + ": product.releaseBuild: version " +
                               release->version + " differs from the official build's " +
                               official.version);
    }
    // The command line's template wins over installer.template, which wins over the default.
    // value_or evaluates its argument in any case, so defaultTemplateBundle is called even when
    // its result is not used.
    const std::string templatePath =
        options.templateBundle.value_or(publisher.templateBundle.value_or(defaultTemplateBundle()));
    checkTemplateBundle(templatePath);
    if (!publisher.bundlePackages.empty() && !isPackagedBundle(templatePath))
        std::printf(
            "warning   %s is not packaged (no Contents/Frameworks): the packed installer "
            "needs the build's libraries on the user's machine; brand the bundle `make "
            "package` makes (installer.template or --template)\n",
            templatePath.c_str());
    checkTextKeys(publisher, templatePath);
    checkReplaceable(options.siteDir);
    checkKeyContinuity(options.siteDir, key, publisher, options.rotateKey);
    const std::vector<std::string> entries = siteEntries(publisher);
    const std::vector<std::string> kept = keptEntries(options.siteDir, entries);

    // Declared before the first write, so that an exception from any later step removes the
    // half-built site. It lies beside the target, which lets the final step be a rename.
    StagingFolder staged{options.siteDir + ".partial-" + std::to_string(::getpid())};
    std::error_code error;
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(staged.path, error);
    // Scratch space for carousel descriptions and installer packages. Creating it also creates the
    // staging folder around it.
    const std::string work = staged.path + "/.work";
    if (!platform::createDirectories(work))
        throw PublishError(staged.path + ": cannot create");
    const std::string site = staged.path;

    const std::string &name = publisher.archiveName;
    // With archiveName "app" and version 1.2.3 this writes "app.zip" with the side name
    // "app-1.2.3.zip"; the release build below gives "app-r.zip" with "app-1.2.3-r.zip".
    writeArchive(site, name + ".zip", name + "-" + official.version + ".zip", official,
                 publisher.productName, key);
    if (release)
        writeArchive(site, name + "-r.zip", name + "-" + release->version + "-r.zip", *release,
                     publisher.productName, key);
    writeText(site + "/" + kConfigPath, "{\"installConfig\":{\"install_B_ratio\":" +
                                            std::to_string(publisher.abRatio) + "}}\n");
    std::printf("config    %s (install_B_ratio %d)\n", kConfigPath, publisher.abRatio);
    for (const auto &[lang, pages] : publisher.carousel)
        writeCarouselPackage(site, work, lang, pages);
    copyDocuments(site, publisher);

    const std::string bundleSitePath =
        std::string(kInstallerFolder) + publisher.installerName + ".app";
    platform::createDirectories(site + "/" + kInstallerFolder);
    // The installer gets the public half of the key that signed the archives above. Using another
    // key here would make it refuse them.
    writeBrandedBundle(publisher, templatePath, site + "/" + bundleSitePath, key.publicKeyBase64(),
                       official.version);
    std::printf("installer %s (from %s)\n", bundleSitePath.c_str(), templatePath.c_str());
    std::vector<std::string> packages;
    // The packages are made from the finished bundle, so this has to follow writeBrandedBundle.
    // The two forms are named differently: "tar.xz" is appended to "<name>.app", while "run" takes
    // the place of ".app".
    for (const std::string &format : publisher.bundlePackages) {
        if (format == "tar.xz") {
            writeBundleTarXz(site + "/" + bundleSitePath, work);
            std::printf("installer %s.tar.xz\n", bundleSitePath.c_str());
            packages.push_back(bundleSitePath + ".tar.xz");
        } else if (format == "run") {
            writeBundleRun(site + "/" + bundleSitePath, work);
            const std::string run =
                std::string(kInstallerFolder) + publisher.installerName + ".run";
            std::printf("installer %s\n", run.c_str());
            packages.push_back(run);
        }
    }

    SiteManifest manifest;
    manifest.baseAddress = publisher.baseAddress;
    manifest.cdnAddress = publisher.cdnAddress;
    manifest.product = publisher.productName;
    manifest.version = official.version;
    manifest.editions = release ? std::vector<std::string>{"official", "release"}
                                : std::vector<std::string>{"official"};
    for (const auto &[lang, pages] : publisher.carousel)
        manifest.languages.push_back(lang);
    manifest.installer = bundleSitePath;
    // This is the same list keptEntries was given. The next release reads it back as the names it
    // may replace.
    manifest.entries = entries;
    manifest.packages = packages;
    for (const auto &[path, source] : publisher.documents)
        manifest.documents.push_back(path);
    // Must happen before the swap: ".work" is not among the entries, so the next release would
    // take it for a foreign name and refuse to run.
    fs::remove_all(work, error);
    writeText(site + "/" + kManifestName, manifestJson(manifest));

    putInPlace(staged.path, options.siteDir, kept);
    // Cleared only after putInPlace has returned, since the staging folder now is the site. If
    // putInPlace throws, the path is still set and the destructor removes the staged copy.
    staged.path.clear();
    std::printf("site      %s for %s\n", options.siteDir.c_str(), publisher.baseAddress.c_str());
}

}  // namespace hoist::publish
