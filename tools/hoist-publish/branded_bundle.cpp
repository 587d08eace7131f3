/*
 * Turns an installer template into a publisher's own installer and packs it for download.
 * writeBrandedBundle() copies the template, then overwrites Info.plist, init.txt and the strings
 * tables inside the copy, leaving the template as it was. writeBundleTarXz() and writeBundleRun()
 * read that finished bundle, so they come after it. checkTemplateBundle() and checkTextKeys()
 * write nothing and can refuse bad input before a copy is made. Reported failures are thrown as
 * PublishError.
 */
#include "tools/hoist-publish/branded_bundle.h"

#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/strings_table.h"
#include "platform/core/task.h"
#include "tools/hoist-publish/publish_error.h"
#include "tools/hoist-publish/site_layout.h"

namespace hoist::publish {

namespace {

namespace fs = std::filesystem;

// xz on every core. A fixed block size makes the stream the same whatever the number of
// threads (and the same as one thread would write with it), so packages stay reproducible.
constexpr const char *kTarXzCompressor = "xz -T0 --block-size=4MiB -6";

// Writes a file of the copy. What the template had there is removed first, so a symbolic
// link in the template is replaced instead of written through.
void replaceFile(const std::string &path, const std::string &bytes) {
    // The result of the removal is ignored, since a file that was not there is a normal case. The
    // parent folder is created for a language the template has no .lproj folder for.
    std::error_code error;
    fs::remove(path, error);
    if (!platform::createDirectories(platform::parentPath(path)) ||
        !platform::writeFileAtomically(path, bytes))
        throw PublishError(path + ": cannot write");
}

// The parts are joined as they stand, with no slash added between them, so the base and the folder
// constant must bring their own.
std::string archiveAddress(const std::string &base, const PublisherFile &publisher) {
    return base + kArchivesFolder + publisher.archiveName + ".zip";
}

// Changes two keys of the copied Info.plist and writes the others back as read. CFBundleExecutable
// therefore survives, which endUserReadme() and writeBundleRun() look up later.
void brandInfoPlist(const std::string &bundlePath, const PublisherFile &publisher) {
    const std::string path = bundlePath + "/Contents/Info.plist";
    std::string error;
    auto info = platform::readPlistDictionary(path, &error);
    if (!info)
        throw PublishError(path + ": " + error);
    (*info)["CFBundleName"] = publisher.installerName;
    (*info)["CFBundleIdentifier"] = publisher.installerIdentifier;
    replaceFile(path, platform::plistToXml(platform::PlistValue(*info)));
}

// Every language the template or the publisher file knows.
std::set<std::string> languagesOf(const std::string &resources, const PublisherFile &publisher) {
    // A set, so a language known to both the template and the publisher is handled once. When the
    // folder cannot be listed the loop does not run, and the publisher's languages alone remain.
    std::set<std::string> languages;
    std::error_code error;
    for (fs::directory_iterator it(resources, error), end; !error && it != end;
         it.increment(error)) {
        // ".lproj" is six characters: "en.lproj" gives "en", while a folder named just ".lproj" is
        // passed over because no language would be left.
        std::string name = it->path().filename().string();
        if (it->is_directory() && name.size() > 6 && name.ends_with(".lproj"))
            languages.insert(name.substr(0, name.size() - 6));
    }
    for (const auto &[lang, texts] : publisher.texts)
        languages.insert(lang);
    for (const auto &[lang, pages] : publisher.carousel)
        languages.insert(lang);
    return languages;
}

// The template's table for the language, the product's name and carousel language, then the
// publisher's own texts over them.
platform::PlistDictionary stringsTable(const std::string &tablePath, const std::string &lang,
                                       const PublisherFile &publisher) {
    // Later assignments win, so the order is the precedence: a publisher text for PRODUCT_NAME
    // replaces the product name set below. A language without a template table starts from an
    // empty one.
    platform::PlistDictionary table;
    if (auto bytes = platform::readWholeFile(tablePath)) {
        for (const auto &[key, text] : platform::parseStringsTable(*bytes).table)
            table[key] = text;
    }
    table["PRODUCT_NAME"] = publisher.productName;
    // With a carousel for "de" alone, the "de" table says "de" and the "fr" table falls back to
    // "en".
    table["CYCLEIMG_PRE"] = publisher.carousel.count(lang) != 0 ? lang : std::string("en");
    if (auto own = publisher.texts.find(lang); own != publisher.texts.end()) {
        for (const auto &[key, text] : own->second)
            table[key] = text;
    }
    return table;
}

}  // namespace

// Taking an error code makes a missing or unreadable path answer false instead of throwing.
bool isPackagedBundle(const std::string &path) {
    std::error_code error;
    return fs::is_directory(path + "/Contents/Frameworks", error);
}

std::string defaultTemplateBundle() {
    std::error_code error;
    // The link names the running program itself, so the result does not depend on the current
    // folder or on how the tool was started.
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return "hoist.app";
    // The first parent_path() drops the program's name, the second its bin folder.
    const fs::path build = self.parent_path().parent_path();
    const std::string beside = (build / "hoist.app").string();
    // `make package` makes build/release/hoist.app self-contained in place: a tool of another
    // build brands that one, so what users download runs without the build's libraries.
    const std::string packaged = (build.parent_path() / "release" / "hoist.app").string();
    // The packaged bundle is taken only when the one beside the tool is not packaged. When neither
    // is, the nearer one stays the answer.
    if (!isPackagedBundle(beside) && isPackagedBundle(packaged))
        return packaged;
    return beside;
}

// Tests from the outside in, each step needing the one before: the folder, its property list, the
// executable's name, then the execute permission for the current user.
void checkTemplateBundle(const std::string &path) {
    auto bundle = platform::Bundle::open(path);
    if (!bundle)
        throw PublishError(path + ": the installer template is not a folder");
    if (bundle->infoDictionary().empty())
        throw PublishError(path + "/Contents/Info.plist: missing or not a property list");
    auto executable = bundle->executablePath();
    if (!executable)
        throw PublishError(path + "/Contents/Info.plist: CFBundleExecutable: missing");
    if (::access(executable->c_str(), X_OK) != 0)
        throw PublishError(*executable + ": the installer's executable is missing");
}

// Builds the dictionary in memory; writeBrandedBundle() puts it into the copy. Optional settings
// leave their key out altogether instead of storing an empty value.
platform::PlistDictionary brandedInitTxt(const PublisherFile &publisher,
                                         const std::string &publicKeyBase64,
                                         const std::string &minimumVersion) {
    platform::PlistDictionary init;
    init["productID"] = publisher.productID;
    init["productGUID"] = publisher.productGUID;
    init["isGA"] = publisher.telemetry;
    // The team's own account: without it the installer would post to the one compiled in.
    if (publisher.measurement)
        init["TallyMeasurement"] = *publisher.measurement;
    init["product"] = publisher.productName;
    init["BundleId"] = publisher.bundleIdentifier;
    init["privacy"] = publisher.privacyAddress;
    init["eula"] = publisher.eulaAddress;
    // Colors are stored under their own key names. One that matched a key set above would replace
    // it, while the keys set below would replace the color.
    for (const auto &[key, value] : publisher.colors)
        init[key] = value;
    init["WebConfig"] = publisher.baseAddress + kConfigPath;
    // runCheck() asks for this key when the site's manifest lists carousel languages.
    if (!publisher.carousel.empty())
        init["downloadCycleImg"] = publisher.baseAddress + kCarouselFolder;
    // Writes four keys from two addresses: both processor families get the same archive, once
    // under the CDN address and once under the base address.
    for (const char *family : {"intel", "M1"}) {
        init[std::string(family) + "downloadcdn"] = archiveAddress(publisher.cdnAddress, publisher);
        init[std::string(family) + "download"] = archiveAddress(publisher.baseAddress, publisher);
    }
    init["publicKey"] = publicKeyBase64;
    if (!publisher.applicationsFolder.empty())
        init["applicationsFolder"] = publisher.applicationsFolder;
    // A signed release older than the one this installer was published with is refused, so an
    // old archive and its statement cannot be served in the new one's place.
    init["minimumVersion"] = minimumVersion;
    return init;
}

// Collects the keys of the template's tables across its languages, then looks up each publisher
// key in that one set. A key found in the English table alone is therefore accepted for German
// too.
void checkTextKeys(const PublisherFile &publisher, const std::string &templatePath) {
    const std::string resources = templatePath + "/Contents/Resources";
    std::set<std::string> known;
    bool anyTable = false;
    // The empty PublisherFile keeps the publisher's languages out, so the template alone decides
    // what is known.
    for (const std::string &lang : languagesOf(resources, PublisherFile{})) {
        auto bytes = platform::readWholeFile(resources + "/" + lang + ".lproj/Localizable.strings");
        if (!bytes)
            continue;
        // Set for a table that was read even if it holds no keys, so an empty table still makes
        // unknown keys an error.
        anyTable = true;
        for (const auto &[key, text] : platform::parseStringsTable(*bytes).table)
            known.insert(key);
    }
    if (!anyTable)
        return;
    // These four are accepted even when the template's tables lack them; stringsTable() itself
    // adds the first two.
    known.insert({"PRODUCT_NAME", "CYCLEIMG_PRE", "PRIVACY", "EULA"});
    const std::vector<std::string> knownList(known.begin(), known.end());
    for (const auto &[lang, texts] : publisher.texts) {
        for (const auto &[key, text] : texts) {
            if (known.count(key) == 0)
                throw PublishError(publisher.path + ": texts." + lang + "." + key +
                                   ": unknown text key (the installer's strings tables have no "
                                   "such key); did you mean `texts." +
                                   lang + "." + closestName(key, knownList) + "`?");
        }
    }
}

// The copy has to be complete before branding starts, since the later steps read the template's
// values out of it.
void writeBrandedBundle(const PublisherFile &publisher, const std::string &templatePath,
                        const std::string &bundlePath, const std::string &publicKeyBase64,
                        const std::string &minimumVersion) {
    std::error_code error;
    // A template named through a link is followed; links inside it are kept as links.
    fs::path source = fs::canonical(templatePath, error);
    // One error code serves both calls: if the template's path cannot be resolved, the copy is
    // skipped and the same message reports it.
    if (!error)
        fs::copy(source, bundlePath, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                 error);
    if (error)
        throw PublishError(templatePath + ": cannot copy to " + bundlePath + ": " +
                           error.message());
    brandInfoPlist(bundlePath, publisher);
    const std::string resources = bundlePath + "/Contents/Resources";
    replaceFile(resources + "/init.txt", platform::plistToXml(platform::PlistValue(brandedInitTxt(
                                             publisher, publicKeyBase64, minimumVersion))));
    // Listed from the copy, plus the languages that the publisher alone brings, for which
    // replaceFile() makes the folder.
    for (const std::string &lang : languagesOf(resources, publisher)) {
        const std::string table = resources + "/" + lang + ".lproj/Localizable.strings";
        // The same path is read and then written. stringsTable() is evaluated as an argument, so
        // the old table is in memory before replaceFile() removes it.
        replaceFile(table, platform::plistToXml(
                               platform::PlistValue(stringsTable(table, lang, publisher))));
    }
}

// A bundle that cannot be opened still gets a README: the folder's name stands in for the
// product's, and "hoist" for the executable.
std::string endUserReadme(const std::string &bundlePath) {
    const std::string folder = fs::path(bundlePath).filename().string();
    auto bundle = platform::Bundle::open(bundlePath);
    const std::string name = bundle ? bundle->infoString("CFBundleName").value_or(folder) : folder;
    const std::string executable =
        bundle ? bundle->infoString("CFBundleExecutable").value_or("hoist") : "hoist";
    return name +
           "\n\n"
           "This archive holds the installer. To install:\n\n"
           "  1. Unpack it:   tar -xJf \"" +
           folder +
           ".tar.xz\"\n"
           "  2. Start it:    \"./" +
           folder + "/Contents/MacOS/" + executable +
           "\"\n\n"
           "The installer downloads the product, checks its signature and installs it, then\n"
           "starts it; the product then appears in your desktop's applications menu. The\n"
           "unpacked installer may be deleted afterwards.\n";
}

// The README is written in the work folder, so the bundle's own parent folder gains just the
// archive.
void writeBundleTarXz(const std::string &bundlePath, const std::string &workFolder) {
    fs::path bundle(bundlePath);
    const std::string out = bundlePath + ".tar.xz";
    const std::string readmeFolder = workFolder + "/package-readme";
    if (!platform::createDirectories(readmeFolder) ||
        !platform::writeFileAtomically(readmeFolder + "/" + kPackageReadmeName,
                                       endUserReadme(bundlePath)))
        throw PublishError(readmeFolder + ": cannot write the package's README");
    // Each -C sets the folder for the names after it, so README.txt and the bundle both sit at the
    // top of the archive without their paths. The mode change drops write permission for group and
    // others, which would otherwise vary with the builder's umask.
    platform::TaskResult result = platform::runTask(
        "/usr/bin/tar",
        {"--sort=name", "--mtime=1980-01-01 00:00:00Z", "--owner=0", "--group=0", "--numeric-owner",
         "--mode=go-w", "--format=gnu", "--use-compress-program=" + std::string(kTarXzCompressor),
         "-cf", out, "-C", readmeFolder, kPackageReadmeName, "-C", bundle.parent_path().string(),
         bundle.filename().string()});
    // What tar printed explains more than the launch error, which is used when there is no output.
    if (!result.succeeded())
        throw PublishError(
            out + ": tar failed: " + (result.output.empty() ? result.error : result.output));
}

namespace {

// `text` as one word of a POSIX shell, whatever it holds.
std::string shellWord(const std::string &text) {
    // Inside single quotes the shell takes everything literally except the quote itself, which is
    // closed, escaped and reopened: it's becomes 'it'\''s'.
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace

void writeBundleRun(const std::string &bundlePath, const std::string &workFolder) {
    fs::path bundle(bundlePath);
    // The stem drops the last extension: "Demo.app" gives "Demo", and so "Demo.run".
    const std::string name = bundle.stem().string();
    const std::string folder = workFolder + "/run-package";
    std::error_code error;
    // Leftovers of an earlier run would be packed along, so the staging folder starts empty.
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    if (!error)
        fs::copy(bundlePath, folder + "/" + bundle.filename().string(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error)
        throw PublishError(folder + ": cannot stage the .run package: " + error.message());
    auto opened = platform::Bundle::open(bundlePath);
    const std::string executable =
        opened ? opened->infoString("CFBundleExecutable").value_or("hoist") : "hoist";
    // For Demo.app the script runs ./Demo.app/Contents/MacOS/ and the executable's name, relative
    // to the unpacked folder, and passes its arguments on. exec makes the installer replace the
    // shell, so its exit status is what the caller sees.
    const std::string start =
        "#!/bin/sh\nexec " +
        shellWord("./" + bundle.filename().string() + "/Contents/MacOS/" + executable) +
        " \"$@\"\n";
    if (!platform::writeFileAtomically(folder + "/" + kRunStartName, start, nullptr, 0755))
        throw PublishError(folder + ": cannot write the .run package's start script");
    // makeself writes the names of its folder and its file into the file: it runs in the work
    // folder with both relative, so the same bundle gives the same bytes wherever it is built.
    const std::string out = bundle.parent_path().string() + "/" + name + ".run";
    // Paths and names travel as arguments of the shell and not inside its script text, so spaces
    // and quotes in them do no harm. "sh" fills $0, the work folder is $1, the output file $2 and
    // the label $3.
    platform::TaskResult result = platform::runTask(
        "/bin/sh",
        {"-c",
         "cd \"$1\" && exec /usr/bin/makeself --xz --threads 0 --complevel 6 --nox11 "
         "--noprogress --tar-quietly --packaging-date '1980-01-01 00:00:00 UTC' --tar-extra "
         "'--sort=name --mtime=1980-01-01T00:00:00Z --owner=0 --group=0 --numeric-owner "
         "--mode=go-w' run-package \"$2\" \"$3\" ./" +
             std::string(kRunStartName),
         "sh", workFolder, name + ".run", name});
    // Removed before the result is looked at, so a failed run leaves no staged copy behind either.
    fs::remove_all(folder, error);
    if (!result.succeeded())
        throw PublishError(
            out + ": makeself failed: " + (result.output.empty() ? result.error : result.output));
    // A rename puts the finished file in place in one step. It needs the work folder and the
    // bundle's folder on the same file system; otherwise it fails and is reported below.
    fs::rename(workFolder + "/" + name + ".run", out, error);
    if (error)
        throw PublishError(out + ": cannot put the .run package in place: " + error.message());
}

}  // namespace hoist::publish
