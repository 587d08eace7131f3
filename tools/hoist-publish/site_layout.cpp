/*
 * Converts a SiteManifest to JSON text and back, and decides whether an address has an acceptable
 * scheme. manifestJson() writes whatever it is given, while parseManifest() stops with
 * PublishError at the first required field that is missing or of the wrong type. The two must
 * agree on field names, since a required field renamed on one side makes new sites unreadable. The
 * address check is independent of both and reports through its return value instead of throwing.
 */
#include "tools/hoist-publish/site_layout.h"

#include <json/json.h>

#include <memory>

#include "tools/hoist-publish/publish_error.h"

namespace hoist::publish {

namespace {

// Starting from arrayValue makes an empty vector come out as []. A default Json::Value would be
// written as null, which texts() refuses when the file is read back.
Json::Value list(const std::vector<std::string> &items) {
    Json::Value out(Json::arrayValue);
    for (const std::string &item : items)
        out.append(item);
    return out;
}

// On a const value, operator[] yields null for an absent field instead of inserting it, so absent,
// mistyped and empty texts end in the same error. `root` must already be known to be an object.
std::string text(const Json::Value &root, const char *field, const std::string &where) {
    if (!root[field].isString() || root[field].asString().empty())
        throw PublishError(where + ": " + field + ": missing or not a text");
    return root[field].asString();
}

// Unlike text(), this accepts emptiness: an empty list passes, and so does an empty string inside
// one.
std::vector<std::string> texts(const Json::Value &root, const char *field,
                               const std::string &where) {
    if (!root[field].isArray())
        throw PublishError(where + ": " + field + ": missing or not a list");
    std::vector<std::string> out;
    for (const Json::Value &item : root[field]) {
        if (!item.isString())
            throw PublishError(where + ": " + field + ": holds something that is not a text");
        out.push_back(item.asString());
    }
    return out;
}

}  // namespace

std::string manifestJson(const SiteManifest &manifest) {
    Json::Value root(Json::objectValue);
    root["format"] = manifest.format;
    root["baseAddress"] = manifest.baseAddress;
    root["cdnAddress"] = manifest.cdnAddress;
    root["product"] = manifest.product;
    root["version"] = manifest.version;
    root["editions"] = list(manifest.editions);
    root["languages"] = list(manifest.languages);
    root["installer"] = manifest.installer;
    root["entries"] = list(manifest.entries);
    root["packages"] = list(manifest.packages);
    root["documents"] = list(manifest.documents);
    // JsonCpp keeps object members sorted by key, so the output order does not follow the
    // assignments above and equal manifests give equal text.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, root) + "\n";
}

SiteManifest parseManifest(const std::string &bytes, const std::string &where) {
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string error;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Valid JSON that is no object, such as [], parses without an error text; the message then
    // says "not an object".
    if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &error) ||
        !root.isObject())
        throw PublishError(where + ": not a site manifest (" +
                           (error.empty() ? "not an object" : error) + ")");
    SiteManifest manifest;
    // Only 1 passes, which is also the default of manifest.format, so the field is not assigned
    // afterwards.
    if (!root["format"].isInt() || root["format"].asInt() != 1)
        throw PublishError(where + ": format: not 1 (made by another version of hoist-publish)");
    manifest.baseAddress = text(root, "baseAddress", where);
    manifest.cdnAddress = text(root, "cdnAddress", where);
    manifest.product = text(root, "product", where);
    manifest.version = text(root, "version", where);
    manifest.editions = texts(root, "editions", where);
    manifest.languages = texts(root, "languages", where);
    manifest.installer = text(root, "installer", where);
    for (auto [field, out] :
         {std::pair{"entries", &manifest.entries}, std::pair{"packages", &manifest.packages},
          std::pair{"documents", &manifest.documents}}) {
        // These three may be absent, which leaves the vector empty. When present, they are held to
        // the same rules as the required lists.
        if (root.isMember(field))
            *out = texts(root, field, where);
    }
    return manifest;
}

}  // namespace hoist::publish

namespace hoist::publish {

std::string addressSchemeProblem(const std::string &address) {
    if (address.rfind("https://", 0) == 0 && address.size() > 8)
        return "";
    if (address.rfind("http://", 0) == 0) {
        std::string host = address.substr(7, address.find_first_of(":/", 7) - 7);
        if (host == "127.0.0.1" || host == "localhost")
            return "";
        return "plain http:// is accepted only for a loopback host; use https://";
    }
    return "not an https:// address";
}

}  // namespace hoist::publish
