/*
 * Finds and opens application bundles and answers questions about their information dictionary,
 * resources and localized texts. main derives the bundle from the executable's path unless an
 * override was set earlier. Resource and text lookups both go through language, which matches the
 * environment's preferences against the .lproj folders present. Parsed string tables sit in a
 * mutex-guarded cache that copies of a Bundle share.
 */
#include "platform/core/bundle.h"

#include <unistd.h>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/strings_table.h"

namespace platform {

struct Bundle::Tables {
    std::mutex lock;
    // language + "/" + table name -> entries; the language is looked up at every call, so a
    // test can switch it with the environment.
    std::map<std::string, StringsTable> byName;
};

namespace {

// A function-local static is built on first use, so the override can be set even while other
// static objects are being initialized. An empty path means no override.
std::string &mainBundleOverride() {
    static std::string path;
    return path;
}

std::string executableOfProcess() {
    std::string buf(4096, '\0');
    // readlink writes no terminating null, so the returned length decides where the path ends.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? buf.substr(0, static_cast<size_t>(n)) : "";
}

void addLanguage(std::vector<std::string> &out, std::string lang) {
    lang = lang.substr(0, lang.find_first_of(".@"));  // drop the encoding and modifier
    // The encoding is gone by now, so "C.UTF-8" is dropped here just like "C": neither names a
    // language.
    if (lang.empty() || lang == "C" || lang == "POSIX") {
        return;
    }
    auto push = [&](const std::string &l) {
        for (const auto &have : out) {
            if (have == l) {
                return;
            }
        }
        out.push_back(l);
    };
    // The full name goes in before its bare language, so "de_DE@euro" adds "de_DE" and then "de".
    // A name already in the list keeps its earlier, more preferred place.
    push(lang);
    if (auto cut = lang.find_first_of("_-"); cut != std::string::npos) {
        push(lang.substr(0, cut));
    }
}

// A file that can't be read gives an empty table without a log line; a malformed one is logged and
// keeps the entries parsed from it.
StringsTable loadTable(const std::string &file) {
    auto bytes = readWholeFile(file);
    if (!bytes) {
        return {};
    }
    StringsParseResult parsed = parseStringsTable(*bytes);
    if (!parsed.error.empty()) {
        logLine("strings table " + file + " is malformed (" + parsed.error + "); keeping " +
                std::to_string(parsed.table.size()) + " readable entries");
    }
    return std::move(parsed.table);
}

}  // namespace

Bundle::Bundle(std::string path, PlistDictionary info)
    : path_(std::move(path)), info_(std::move(info)), tables_(std::make_shared<Tables>()) {}

std::optional<Bundle> Bundle::open(const std::string &path) {
    if (!isDirectory(path)) {
        return std::nullopt;
    }
    std::string clean = path;
    // Paths are built by appending "/Contents", so trailing slashes go; the size test keeps "/"
    // from becoming empty.
    while (clean.size() > 1 && clean.back() == '/') {
        clean.pop_back();
    }
    auto info = readPlistDictionary(clean + "/Contents/Info.plist");
    return Bundle(clean, info.value_or(PlistDictionary{}));
}

void Bundle::setMainBundlePath(const std::string &path) {
    mainBundleOverride() = path;
}

const Bundle *Bundle::main() {
    // The result is fixed at the first call, including a failure to find a bundle. A later
    // setMainBundlePath therefore has no effect on it.
    static const std::optional<Bundle> bundle = [] {
        std::string path = mainBundleOverride();
        if (path.empty()) {
            path = bundlePathForExecutable(executableOfProcess()).value_or("");
        }
        return path.empty() ? std::nullopt : open(path);
    }();
    return bundle ? &*bundle : nullptr;
}

std::optional<std::string> Bundle::bundlePathForExecutable(const std::string &executable) {
    const std::string marker = "/Contents/MacOS/";
    auto at = executable.rfind(marker);
    // The executable must lie directly in the MacOS folder: a further slash after the last marker
    // means it is deeper, and the path is refused.
    if (at == std::string::npos || executable.find('/', at + marker.size()) != std::string::npos) {
        return std::nullopt;
    }
    std::string bundle = executable.substr(0, at);
    // The length test comes first because size() - 4 would wrap around for a shorter text; it also
    // refuses a bare ".app".
    if (bundle.size() < 5 || bundle.compare(bundle.size() - 4, 4, ".app") != 0) {
        return std::nullopt;
    }
    return bundle;
}

std::optional<std::string> Bundle::infoString(const std::string &key) const {
    auto it = info_.find(key);
    if (it == info_.end() || !it->second.asString()) {
        return std::nullopt;
    }
    return *it->second.asString();
}

std::optional<std::string> Bundle::executablePath() const {
    auto name = infoString("CFBundleExecutable");
    // A name with a slash could lead out of the executable folder, so it counts as missing.
    // Whether the file exists is not checked.
    if (!name || name->empty() || name->find('/') != std::string::npos) {
        return std::nullopt;
    }
    return executableFolder() + "/" + *name;
}

std::optional<std::string> Bundle::pathForResource(const std::string &name,
                                                   const std::string &type) const {
    std::string file = type.empty() ? name : name + "." + type;
    // The unlocalized file is tried first and wins over one of the same name in the language
    // folder.
    for (const std::string &candidate :
         {resourcesPath() + "/" + file, resourcesPath() + "/" + language() + ".lproj/" + file}) {
        if (pathExists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string Bundle::language() const {
    for (const std::string &lang : preferredLanguages()) {
        if (isDirectory(resourcesPath() + "/" + lang + ".lproj")) {
            return lang;
        }
    }
    return "en";
}

std::string Bundle::localizedString(const std::string &key, const std::string &value,
                                    const std::string &table) const {
    const std::string folder = language() + ".lproj/";
    // The lock is held through loading as well, so threads that ask for the same new table at once
    // read its file only once.
    std::lock_guard<std::mutex> guard(tables_->lock);
    auto it = tables_->byName.find(folder + table);
    if (it == tables_->byName.end()) {
        std::string file = resourcesPath() + "/" + folder + table + ".strings";
        // An empty table from a missing file is cached too, so a file that appears later is not
        // picked up by this bundle or its copies.
        it = tables_->byName.emplace(folder + table, loadTable(file)).first;
    }
    auto entry = it->second.find(key);
    if (entry != it->second.end()) {
        return entry->second;
    }
    return value.empty() ? key : value;
}

std::vector<std::string> Bundle::preferredLanguages() {
    std::vector<std::string> out;
    if (const char *list = std::getenv("LANGUAGE"); list && *list) {
        std::string s = list;
        size_t start = 0;
        while (start <= s.size()) {
            size_t colon = s.find(':', start);
            // Without a further colon the count is huge and substr stops at the end of the text.
            // An empty item, as in "de::fr", is dropped by addLanguage.
            addLanguage(out, s.substr(start, colon - start));
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    // Only the first of these that is set counts, as for the C library's message lookup.
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char *v = std::getenv(var); v && *v) {
            addLanguage(out, v);
            break;
        }
    }
    addLanguage(out, "en");
    return out;
}

}  // namespace platform
