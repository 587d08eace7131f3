#include "telemetry/product_identity.h"

#include <uuid/uuid.h>
#include <cstring>
#include <optional>
#include <string>

#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/plist.h"

namespace tally {

namespace {

const char kParticipationKey[] = "CEIP";
const char kIdentifierKey[] = "CEIPIdentifier";

// A fresh identifier: a random UUID in lower case, in braces.
std::string newIdentifier() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string("{") + text + "}";
}

// The identity file of a product, or empty when it has no usable place. The GUID comes from
// the host's configuration; a "/" in it would lead the file out of the "db" folder.
std::string identityFilePath(const char *guid) {
    if (std::strchr(guid, '/') != nullptr) {
        return "";
    }
    std::string support = platform::applicationSupportDirectory();
    if (support.empty()) {
        return "";
    }
    std::string folder = support + "/db";
    // a failure shows when the file is written
    platform::createDirectories(folder, platform::kPrivateFolderMode);
    return folder + "/" + guid + ".plist";
}

// Reads participation and a stored identifier. true when the stored identifier is used.
bool readStoredIdentity(const platform::PlistDictionary &dict, CEIPINFO *info) {
    auto ceip = dict.find(kParticipationKey);
    if (ceip != dict.end()) {
        auto kind = ceip->second.kind();
        if (kind == platform::PlistValue::Kind::Boolean ||
            kind == platform::PlistValue::Kind::Integer ||
            kind == platform::PlistValue::Kind::Real) {
            info->ceip = ceip->second.truthValue();
        }
    }
    auto id = dict.find(kIdentifierKey);
    if (id == dict.end() || !id->second.asString()) {
        return false;
    }
    return copyWhenFits(info->identifier, kIdentifierSize, id->second.asString()->c_str()) &&
           info->identifier[0] != '\0';
}

// No identity file yet: creates one holding a new identifier, only if no other process made
// one meanwhile, so that hosts starting together all end up with the identity that won.
// Fills `info` when this call created the file.
platform::CreateOutcome createIdentityFile(const std::string &path, CEIPINFO *info) {
    std::string identifier = newIdentifier();
    platform::PlistDictionary dict{{kIdentifierKey, platform::PlistValue(identifier)}};
    platform::CreateOutcome outcome = platform::createFileExclusively(
        path, platform::plistToXml(platform::PlistValue(std::move(dict))),
        platform::kPrivateFileMode);
    if (outcome == platform::CreateOutcome::Created) {
        copyWhenFits(info->identifier, kIdentifierSize, identifier.c_str());
    }
    return outcome;
}

}  // namespace

bool copyWhenFits(char *field, size_t limit, const char *text) {
    size_t length = std::strlen(text);
    if (length + 1 > limit) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}

void trimVersionToThreeParts(char *version) {
    char *dot = version;
    for (int part = 0; part < 3; ++part) {
        dot = std::strchr(part == 0 ? dot : dot + 1, '.');
        if (dot == nullptr) {
            return;
        }
    }
    *dot = '\0';
}

void GetProductInfo(PRODUCTINFO *record) {
    std::memset(record, 0, sizeof *record);
    const platform::Bundle *bundle = platform::Bundle::main();
    if (bundle == nullptr) {
        return;
    }
    if (auto name = bundle->infoString("CFBundleName")) {
        copyWhenFits(record->name, kNameCopyLimit, name->c_str());
    }
    auto version = bundle->infoString("CFBundleShortVersionString");
    if (!version) {
        return;
    }
    if (copyWhenFits(record->version, kVersionCopyLimit, version->c_str())) {
        trimVersionToThreeParts(record->version);
    }
}

void GetCEIPInfo(CEIPINFO *info, const PRODUCTINFO *product) {
    info->ceip = true;
    info->identifier[0] = '\0';
    if (product->guid[0] == '\0') {
        return;
    }
    std::string path = identityFilePath(product->guid);
    if (path.empty()) {
        return;
    }
    std::optional<platform::PlistDictionary> stored = platform::readPlistDictionary(path);
    if (!stored) {
        switch (createIdentityFile(path, info)) {
            case platform::CreateOutcome::Created:
            case platform::CreateOutcome::Failed:
                return;
            case platform::CreateOutcome::Exists:
                stored = platform::readPlistDictionary(path);  // the winner's, or a damaged one
                break;
        }
    }
    platform::PlistDictionary dict = stored.value_or(platform::PlistDictionary{});
    if (readStoredIdentity(dict, info)) {
        return;
    }
    // A file without a usable identifier: a new one replaces it, the other keys kept.
    std::string identifier = newIdentifier();
    dict[kIdentifierKey] = platform::PlistValue(identifier);
    if (!copyWhenFits(info->identifier, kIdentifierSize, identifier.c_str())) {
        return;
    }
    if (!platform::writePlistXmlAtomically(path, platform::PlistValue(std::move(dict)), nullptr,
                                           platform::kPrivateFileMode)) {
        info->identifier[0] = '\0';
    }
}

}  // namespace tally
