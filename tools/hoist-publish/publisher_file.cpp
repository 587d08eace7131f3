/*
 * Turns a publisher file's JSON into a PublisherFile, checking values as they are taken and
 * throwing PublishError at the first problem. readPublisherFile parses the text, wraps the root in
 * a Fields and passes each section to its own read function; all of them fill the same output
 * object. The output's folder must be set before any section is read, because relative paths are
 * resolved against it. Fields objects only refer to the parsed tree and the file name, so both
 * must outlive them. The rule that spans two sections, the ratio against the release build, is
 * checked last.
 */
#include "tools/hoist-publish/publisher_file.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <sstream>

#include "platform/core/files.h"
#include "tools/hoist-publish/publish_error.h"
#include "tools/hoist-publish/site_layout.h"

namespace hoist::publish {

namespace {

// The colour fields of installer.colors and the init.txt keys they fill.
const std::map<std::string, std::string> kColorKeys = {
    {"title", "MainTitleColor"},
    {"status", "DownloadColor"},
    {"bar", "barcolor"},
    {"reinstallTitle", "ReInstallTitleColor"},
    {"reinstallInfo", "ReInstallInfoColor"},
};

// The values installer.packages may list. The error text in readInstaller spells them out too, so
// the two change together.
const std::set<std::string> kBundlePackages = {"tar.xz", "run"};

// Edits (insert, delete, replace, swap two neighbours) between two names.
size_t editDistance(const std::string &a, const std::string &b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. The extra
    // row and column stand for the empty prefix: getting from i characters to none takes i
    // deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            // Letters that differ only in case cost nothing, so "Name" is at distance 0 from
            // "name". The casts are needed because tolower is undefined for negative char values.
            const size_t cost = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                                        std::tolower(static_cast<unsigned char>(b[j - 1]))
                                    ? 0
                                    : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours counts as one edit instead of two replacements. For "tilte" and
            // "title", at i = 4 and j = 4 the pairs "lt" and "tl" mirror each other, so the result
            // is d[2][2] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The list must not be empty, since its first entry is the starting guess. On a tie the earlier
// entry wins, because only a strictly smaller distance replaces it.
std::string closestField(const std::string &name, const std::vector<std::string> &known) {
    std::string best = known.front();
    for (const std::string &field : known) {
        if (editDistance(name, field) < editDistance(name, best))
            best = field;
    }
    return best;
}

// A name as it may appear in a message: control bytes (a NUL among them) shown as "?".
std::string printable(std::string name) {
    for (char &c : name) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control bytes; with it, UTF-8 names are shown unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return name;
}

// Whether a name may be one part of a path: not ".", "..", and no "/" or NUL.
bool isPathPart(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A JSON object read field by field; each problem names the file and the field's path.
class Fields {
  public:
    Fields(const std::string &file, const Json::Value &value, std::string path)
        : file_(file), value_(value), path_(std::move(path)) {}

    // Builds the message of every Fields problem, for example "FILE: site.abRatio: must be a whole
    // number from 0 to 100".
    [[noreturn]] void fail(const std::string &field, const std::string &problem) const {
        throw PublishError(file_ + ": " + name(field) + ": " + problem);
    }
    // The top-level object has an empty path, so its fields are named without a leading dot.
    std::string name(const std::string &field) const {
        return path_.empty() ? field : path_ + "." + field;
    }
    // A field set to null counts as present, so it is refused for its type and not reported as
    // missing. The value must be an object, as isMember demands.
    bool has(const std::string &field) const { return value_.isMember(field); }
    // Gives the value unchecked. For a missing field jsoncpp returns a null value here and adds
    // nothing to the tree, because the access is const.
    const Json::Value &raw(const std::string &field) const { return value_[field]; }

    std::string text(const std::string &field) const {
        if (!has(field))
            fail(field, "missing (a text)");
        return textOf(field);
    }
    // Only an absent field gives nullopt; one that is present but empty or not a text still fails.
    std::optional<std::string> optionalText(const std::string &field) const {
        if (!has(field))
            return std::nullopt;
        return textOf(field);
    }
    int integer(const std::string &field, int low, int high) const {
        if (!has(field))
            fail(field, "missing (a whole number)");
        const Json::Value &v = value_[field];
        // isInt comes first because asInt throws on a value that does not fit an int. Both bounds
        // are allowed values.
        if (!v.isInt() || v.asInt() < low || v.asInt() > high)
            fail(field, "must be a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high));
        return v.asInt();
    }
    bool boolean(const std::string &field, bool otherwise) const {
        if (!has(field))
            return otherwise;
        if (!value_[field].isBool())
            fail(field, "must be true or false");
        return value_[field].asBool();
    }
    Fields object(const std::string &field) const {
        if (!has(field))
            fail(field, "missing (an object)");
        return optionalObject(field);
    }
    Fields optionalObject(const std::string &field) const {
        // An absent object reads as one without members, so callers can loop over it without a
        // special case. It is static because the returned Fields keeps a reference to it.
        static const Json::Value empty(Json::objectValue);
        if (!has(field))
            return Fields(file_, empty, name(field));
        if (!value_[field].isObject())
            fail(field, "must be an object");
        return Fields(file_, value_[field], name(field));
    }
    std::vector<std::string> members() const { return value_.getMemberNames(); }
    const std::string &file() const { return file_; }

    // A field this object does not have is a typo as a rule ("pakages"): refused with the
    // closest known field, never ignored.
    void onlyKnown(const std::vector<std::string> &known) const {
        for (const std::string &member : members()) {
            if (std::find(known.begin(), known.end(), member) != known.end())
                continue;
            fail(printable(member),
                 "unknown field; did you mean `" + name(closestField(member, known)) + "`?");
        }
    }

  private:
    // Shared by text and optionalText, so neither returns an empty text. withSlash relies on that
    // when it looks at the last character.
    std::string textOf(const std::string &field) const {
        const Json::Value &v = value_[field];
        if (!v.isString())
            fail(field, "must be a text");
        if (v.asString().empty())
            fail(field, "must not be empty");
        return v.asString();
    }

    // References, not copies: a Fields is cheap to make for each nested object but must not
    // outlive the JSON tree or the file name it was given.
    const std::string &file_;
    const Json::Value &value_;
    std::string path_;
};

// Relative paths start from the publisher file's folder, not the working directory: "art/a.png"
// with folder "/work" gives "/work/art/a.png". A leading "~" is not expanded.
std::string resolved(const std::string &folder, const std::string &path) {
    return !path.empty() && path.front() == '/' ? path : folder + "/" + path;
}

bool isHttpAddress(const std::string &address) {
    return address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0;
}

// Needs a non-empty address. With the slash always there, a site path can be appended directly.
std::string withSlash(std::string address) {
    if (address.back() != '/')
        address += '/';
    return address;
}

std::vector<int> numbers(const Fields &fields, const std::string &field, size_t count, int high) {
    const Json::Value &v = fields.raw(field);
    std::string wanted = std::to_string(count) + " whole numbers";
    // The type is tested before the length, since an object also has a size. The length must match
    // exactly.
    if (!v.isArray() || v.size() != count)
        fields.fail(field, "must be a list of " + wanted);
    std::vector<int> out;
    for (const Json::Value &n : v) {
        if (!n.isInt() || n.asInt() < 0 || n.asInt() > high)
            fields.fail(field,
                        "must be a list of " + wanted + " from 0 to " + std::to_string(high));
        out.push_back(n.asInt());
    }
    return out;
}

bool isColorTriple(const std::string &text) {
    std::istringstream in(text);
    std::string piece;
    int count = 0;
    while (std::getline(in, piece, ',')) {
        // The limits on length and digits come before stoi, which would throw on an empty piece.
        // They also refuse signs and spaces, so "255, 0,0" fails.
        if (piece.empty() || piece.size() > 3)
            return false;
        for (char c : piece) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
        }
        if (std::stoi(piece) > 255)
            return false;
        ++count;
    }
    // getline yields no empty piece after a final comma, so "1,2,3," also counts three pieces; the
    // look at the last character refuses it.
    return count == 3 && text.back() != ',';
}

void readProduct(const Fields &product, PublisherFile &out) {
    product.onlyKnown({"name", "bundleIdentifier", "productID", "productGUID", "officialBuild",
                       "releaseBuild", "archiveName"});
    out.productName = product.text("name");
    if (!isPathPart(out.productName))
        product.fail("name", "is a folder name: not \".\" or \"..\", no \"/\" or NUL");
    out.bundleIdentifier = product.text("bundleIdentifier");
    out.productID = product.text("productID");
    out.productGUID = product.text("productGUID");
    out.officialBuild = resolved(out.folder, product.text("officialBuild"));
    if (auto release = product.optionalText("releaseBuild"))
        out.releaseBuild = resolved(out.folder, *release);
    // The default archive name keeps only the letters and digits of the product name: "My App 2"
    // becomes "MyApp2".
    std::string fallback;
    for (char c : out.productName) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            fallback += c;
    }
    out.archiveName = product.optionalText("archiveName").value_or(fallback);
    for (char c : out.archiveName) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            product.fail("archiveName", "may hold only letters, digits, \"-\", \"_\" and \".\"");
    }
    // Reached only without an archiveName field, since optionalText already refuses an empty one.
    if (out.archiveName.empty())
        product.fail("archiveName", "missing, and the product name has no letters or digits");
}

// A document is copied into the site as named: each part of its path a plain name, and never
// in a place the release writes itself (an archive, its signature, the configuration).
void checkDocumentPath(const Fields &documents, const std::string &name) {
    std::istringstream parts(name);
    std::string part;
    // The last character needs its own test: getline yields no empty part after a trailing "/", so
    // "docs/" would otherwise pass as "docs". An empty part in the middle, as in "a//b", is
    // refused by isPathPart.
    bool plain = !name.empty() && name.front() != '/' && name.back() != '/';
    while (plain && std::getline(parts, part, '/'))
        plain = isPathPart(part);
    if (!plain)
        documents.fail(printable(name),
                       "a site path must be relative and stay inside the site "
                       "(no \".\", \"..\", empty parts or NUL)");
    // The first folder with its slash: "config/x.ini" gives "config/". Without a slash, npos + 1
    // wraps to 0 and this is empty; such a name is caught by the comparison of the whole name
    // below, as "site.json" is.
    const std::string first = name.substr(0, name.find('/') + 1);
    for (const char *generated :
         {kArchivesFolder, kCarouselFolder, kInstallerFolder, "config/", "site.json"}) {
        if (first == generated || name == generated)
            documents.fail(
                name, std::string("names a path the release writes itself (") + generated + ")");
    }
}

void readSite(const Fields &site, PublisherFile &out) {
    site.onlyKnown({"baseAddress", "cdnAddress", "abRatio", "documents"});
    out.baseAddress = site.text("baseAddress");
    if (!isHttpAddress(out.baseAddress))
        site.fail("baseAddress", "must begin with https:// or http://");
    out.baseAddress = withSlash(out.baseAddress);
    // Without a cdnAddress the base address serves for both, so it must already be checked and in
    // its final form here.
    out.cdnAddress = withSlash(site.optionalText("cdnAddress").value_or(out.baseAddress));
    if (!isHttpAddress(out.cdnAddress))
        site.fail("cdnAddress", "must begin with https:// or http://");
    out.abRatio = site.integer("abRatio", 0, 100);
    Fields documents = site.optionalObject("documents");
    for (const std::string &name : documents.members()) {
        checkDocumentPath(documents, name);
        // The key is the path inside the site, the value the source file on disk. The source is
        // not opened here.
        out.documents[name] = resolved(out.folder, documents.text(name));
    }
}

// The team's own measurement: the text itself, or {"file": PATH} holding it (one line end
// allowed), so the secret can stay out of a publisher file kept under version control. The
// value is checked for its form only and never quoted back.
std::string readMeasurementText(const Fields &installer, const std::string &folder) {
    const Json::Value &raw = installer.raw("measurement");
    std::string text;
    if (raw.isObject()) {
        Fields source = installer.optionalObject("measurement");
        source.onlyKnown({"file"});
        const std::string path = resolved(folder, source.text("file"));
        std::string error;
        std::optional<std::string> bytes = platform::readWholeFile(path, &error);
        if (!bytes)
            source.fail("file", "cannot read " + path + ": " + error);
        text = *bytes;
        // Removes a single line end only. A second one, or a carriage return, stays in the text
        // and is refused by the printable test in readMeasurement.
        if (text.ends_with("\n"))
            text.pop_back();
    } else if (raw.isString()) {
        text = raw.asString();
    } else {
        installer.fail("measurement", "must be a text or {\"file\": PATH}");
    }
    return text;
}

std::optional<std::string> readMeasurement(const Fields &installer, const std::string &folder,
                                           bool telemetry) {
    if (!installer.has("measurement")) {
        // Required only with telemetry on. A measurement given with telemetry off is still checked
        // and kept.
        if (telemetry)
            installer.fail("measurement",
                           "missing: installer.telemetry is true, so the installer needs the "
                           "team's own \"<measurement id>##<api secret>\"");
        return std::nullopt;
    }
    std::string text = readMeasurementText(installer, folder);
    const size_t separator = text.find("##");
    bool plain = true;
    for (unsigned char c : text)
        plain = plain && c > 0x20 && c < 0x7f;
    // Both sides of the first "##" must hold something: "A##" has separator 1 and size 3, so 1 + 2
    // >= 3 refuses it, while "A##b" passes. The message leaves the value out because it contains a
    // secret.
    if (separator == std::string::npos || separator == 0 || separator + 2 >= text.size() || !plain)
        installer.fail("measurement",
                       "must be \"<measurement id>##<api secret>\" (printable, no spaces; the "
                       "value is not shown)");
    return text;
}

void readInstaller(const Fields &installer, PublisherFile &out) {
    installer.onlyKnown({"name", "bundleIdentifier", "template", "telemetry", "measurement",
                         "privacy", "eula", "colors", "packages", "applicationsFolder"});
    out.installerName = installer.text("name");
    // Also the name of the installer's per-user support folder.
    if (!isPathPart(out.installerName))
        installer.fail("name", "is a folder name: not \".\" or \"..\", no \"/\" or NUL");
    out.installerIdentifier = installer.text("bundleIdentifier");
    if (auto path = installer.optionalText("template"))
        out.templateBundle = resolved(out.folder, *path);
    out.telemetry = installer.boolean("telemetry", false);
    // Telemetry must be read before this call, which decides by it whether a missing measurement
    // is an error.
    out.measurement = readMeasurement(installer, out.folder, out.telemetry);
    if (auto folder = installer.optionalText("applicationsFolder")) {
        if (*folder != "/Applications" && *folder != "~/Applications")
            installer.fail("applicationsFolder",
                           "must be \"/Applications\" or \"~/Applications\" (the user's own, "
                           "no administrator needed)");
        // Stored as written: "~" is not expanded here.
        out.applicationsFolder = *folder;
    }
    out.privacyAddress = installer.text("privacy");
    out.eulaAddress = installer.text("eula");
    Fields colors = installer.optionalObject("colors");
    for (const std::string &name : colors.members()) {
        auto key = kColorKeys.find(name);
        if (key == kColorKeys.end())
            colors.fail(printable(name),
                        "unknown colour (title, status, bar, reinstallTitle, reinstallInfo); did "
                        "you mean `" +
                            colors.name(closestField(name, {"title", "status", "bar",
                                                            "reinstallTitle", "reinstallInfo"})) +
                            "`?");
        std::string value = colors.text(name);
        if (!isColorTriple(value))
            colors.fail(name, "must be \"r,g,b\" with each part from 0 to 255");
        // Stored under the init.txt key, not the publisher file's name. A colour that is not given
        // has no entry at all.
        out.colors[key->second] = value;
    }
    if (installer.has("packages")) {
        const Json::Value &list = installer.raw("packages");
        if (!list.isArray())
            installer.fail("packages", "must be a list of texts");
        for (const Json::Value &item : list) {
            // The type test comes first because asString throws on a list or an object.
            if (!item.isString() || kBundlePackages.count(item.asString()) == 0)
                installer.fail("packages", "may list only \"tar.xz\" and \"run\"");
            out.bundlePackages.push_back(item.asString());
        }
    }
}

void readTexts(const Fields &texts, PublisherFile &out) {
    for (const std::string &lang : texts.members()) {
        if (!isLanguageCode(lang))
            texts.fail(lang, "not a language code (letters, digits, \"-\" and \"_\")");
        Fields table = texts.object(lang);
        for (const std::string &key : table.members()) {
            // Read through raw instead of text because an empty text is allowed here. A language
            // whose table is empty gets no entry in out.texts.
            if (!table.raw(key).isString())
                table.fail(key, "must be a text");
            out.texts[lang][key] = table.raw(key).asString();
        }
    }
}

CarouselPage readPage(const Fields &page, const std::string &folder) {
    page.onlyKnown({"image", "image2x", "caption", "fontSize", "rect", "color"});
    CarouselPage out;
    out.imagePath = resolved(folder, page.text("image"));
    // Checked while reading, so a wrong image path stops the run here, with the page and field
    // named in the message.
    if (!platform::pathExists(out.imagePath) || platform::isDirectory(out.imagePath))
        page.fail("image", "no such file: " + out.imagePath);
    if (page.has("image2x")) {
        out.image2xPath = resolved(folder, page.text("image2x"));
        if (!platform::pathExists(*out.image2xPath) || platform::isDirectory(*out.image2xPath))
            page.fail("image2x", "no such file: " + *out.image2xPath);
    }
    out.caption = page.optionalText("caption").value_or("");
    if (page.has("fontSize"))
        out.fontSize = page.integer("fontSize", 1, 200);
    // The default applies only when the field is absent; a list that is present but wrong is an
    // error and does not fall back.
    out.rect =
        page.has("rect") ? numbers(page, "rect", 4, 10000) : std::vector<int>{20, 22, 480, 36};
    out.color =
        page.has("color") ? numbers(page, "color", 4, 255) : std::vector<int>{255, 255, 255, 255};
    return out;
}

// raw must be the same JSON value that carousel wraps. When the section is absent raw is null, but
// carousel then has no members and the loop never runs.
void readCarousel(const Fields &carousel, const Json::Value &raw, PublisherFile &out) {
    for (const std::string &lang : carousel.members()) {
        if (!isLanguageCode(lang))
            carousel.fail(lang, "not a language code (letters, digits, \"-\" and \"_\")");
        const Json::Value &pages = raw[lang];
        if (!pages.isArray() || pages.empty())
            carousel.fail(lang, "must be a list of one or more pages");
        // One set per language: the same file name may be used again under another language.
        std::set<std::string> names;
        for (Json::ArrayIndex i = 0; i < pages.size(); ++i) {
            std::string where = carousel.name(lang) + "[" + std::to_string(i) + "]";
            if (!pages[i].isObject())
                throw PublishError(carousel.file() + ": " + where + ": must be an object");
            Fields page(carousel.file(), pages[i], where);
            CarouselPage read = readPage(page, out.folder);
            // Pages are told apart by bare file name, so "a/1.png" and "b/1.png" clash within one
            // language.
            std::string base = read.imagePath.substr(read.imagePath.find_last_of('/') + 1);
            if (!names.insert(base).second || base == "CycleScroll.txt")
                page.fail("image", "another page already uses the file name " + base);
            // The 2x form's name comes from the page's, and must not be another page's either.
            if (read.image2xPath && !names.insert(highDensityName(base)).second)
                page.fail("image2x",
                          "another page already uses the file name " + highDensityName(base));
            out.carousel[lang].push_back(std::move(read));
        }
    }
}

}  // namespace

std::string highDensityName(const std::string &name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return name + "@2x";
    return name.substr(0, dot) + "@2x" + name.substr(dot);
}

// Makes closestField, which is local to this source, available to other code; the list must not be
// empty here either.
std::string closestName(const std::string &name, const std::vector<std::string> &known) {
    return closestField(name, known);
}

// Neither "/" nor "." gets through, so a code can never be a path with several parts or "..".
bool isLanguageCode(const std::string &code) {
    if (code.empty() || code.size() > 16)
        return false;
    for (char c : code) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return true;
}

PublisherFile readPublisherFile(const std::string &path) {
    std::string error;
    std::optional<std::string> bytes = platform::readWholeFile(path, &error);
    if (!bytes)
        throw PublishError(path + ": cannot read: " + error);
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Without this jsoncpp would quietly keep one of two fields of the same name; with it a
    // repeated field is a parse error.
    builder["rejectDupKeys"] = true;
    Json::Value root;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(bytes->data(), bytes->data() + bytes->size(), &root, &error))
        throw PublishError(path + ": not valid JSON: " + error);
    // Must come before the first Fields is used, because its member lookups need an object.
    if (!root.isObject())
        throw PublishError(path + ": the top level must be an object");

    PublisherFile out;
    out.path = path;
    out.folder = platform::parentPath(path);
    Fields top(path, root, "");
    top.onlyKnown({"product", "site", "installer", "texts", "carousel", "privateKey"});
    readProduct(top.object("product"), out);
    readSite(top.object("site"), out);
    readInstaller(top.object("installer"), out);
    readTexts(top.optionalObject("texts"), out);
    Fields carousel = top.optionalObject("carousel");
    // Indexing the non-const root adds a null "carousel" when the section is absent. That is why
    // optionalObject looks first: afterwards it would find the null and refuse a file that simply
    // has no carousel.
    readCarousel(carousel, root["carousel"], out);
    out.privateKeyPath = resolved(out.folder, top.text("privateKey"));
    // Sees only the ratio written in the file; a value from --ab-ratio does not pass through here.
    if (out.abRatio > 0 && !out.releaseBuild)
        top.fail("site.abRatio", "is above 0 but product.releaseBuild names no release build");
    return out;
}

}  // namespace hoist::publish
