/*
 * Flattens collected request bodies into one list of event values, and turns a JSON dictionary
 * into a property list on disk. Text that does not parse and a file that cannot be written both
 * end in std::runtime_error, which fails the calling test.
 */
#include "tests/telemetry/tally_test_support.h"

#include <json/reader.h>
#include <sstream>
#include <stdexcept>

#include "platform/core/files.h"
#include "platform/core/plist.h"

namespace tally_test {

Json::Value parseJson(const std::string &text) {
    Json::Value root;
    std::istringstream in(text);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) {
        throw std::runtime_error("not JSON: " + errors);
    }
    return root;
}

std::vector<Json::Value> collectedEvents(const Collector &collector) {
    std::vector<Json::Value> events;
    for (const auto &request : collector.requests()) {
        Json::Value root = parseJson(request.body);
        // A body without "events" gives a null value here, which iterates as empty, so it adds
        // nothing.
        for (const auto &ev : root["events"]) {
            events.push_back(ev);
        }
    }
    return events;
}

void writeIdentityFile(const std::string &path, const Json::Value &dict) {
    platform::PlistDictionary out;
    for (const auto &key : dict.getMemberNames()) {
        const Json::Value &v = dict[key];
        if (v.isBool()) {
            out[key] = platform::PlistValue(v.asBool());
        } else if (v.isInt()) {
            out[key] = platform::PlistValue(v.asInt());
        } else {
            // Null becomes an empty string and a number outside int, such as 3000000000, becomes
            // its digits; an array or object makes asString throw.
            out[key] = platform::PlistValue(v.asString());
        }
    }
    platform::createDirectories(platform::parentPath(path));
    if (!platform::writePlistXmlAtomically(path, platform::PlistValue(out))) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace tally_test
