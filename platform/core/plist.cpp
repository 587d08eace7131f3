/*
 * Turns property-list bytes into a PlistValue tree and back, with libplist handling the formats.
 * On the way in, parsePlist checks size, format and shape, lets libplist build its nodes, copies
 * them through fromNode and then frees them. On the way out, toNode builds nodes from the values
 * and plistToXml turns them into text. Both conversions recurse once per nesting level. A
 * PlistValue keeps its content in separate fields, and kind_ says which one counts, so accessors
 * test it first.
 */
#include "platform/core/plist.h"

#include <plist/plist.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/core/files.h"
#include "platform/core/plist_shape.h"

namespace platform {

namespace {

// The largest property list hoist reads is a few kilobytes; refusing absurd sizes keeps a
// hostile file from exhausting memory inside the parser.
constexpr size_t kMaxPlistBytes = 64u * 1024u * 1024u;

// Frees the whole tree below a node, so a PlistPtr may hold a root, not an item that a container
// owns.
struct PlistFree {
    void operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Takes over a C string that libplist allocated: copies it, then frees it. Null gives an empty
// text.
std::string takeString(char *s) {
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

// Recursive: parsePlist bounds the nesting before any tree reaches it.
PlistValue fromNode(plist_t node);

// The iterator and the keys are allocated for the caller and must be freed, while the items still
// belong to the node. A null item marks the end. emplace keeps the first value should a key come
// twice.
PlistValue dictionaryFromNode(plist_t node) {
    PlistDictionary dict;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    for (;;) {
        char *key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
            std::free(key);
            break;
        }
        dict.emplace(takeString(key), fromNode(item));
    }
    std::free(it);
    return PlistValue(std::move(dict));
}

PlistValue arrayFromNode(plist_t node) {
    PlistArray array;
    uint32_t n = plist_array_get_size(node);
    array.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        array.push_back(fromNode(plist_array_get_item(node, i)));
    }
    return PlistValue(std::move(array));
}

// Copies one node and everything below it, so the result outlives the libplist tree. Types without
// a case here become None.
PlistValue fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PlistValue(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // Negative integers are stored in two's complement.
            return PlistValue(static_cast<int64_t>(u));
        }
        case PLIST_REAL: {
            double r = 0;
            plist_get_real_val(node, &r);
            return PlistValue(r);
        }
        case PLIST_STRING: {
            // By pointer and length: a text holding a NUL byte (a damaged or hostile file)
            // makes libplist's copying getter abort the process.
            uint64_t length = 0;
            const char *s = plist_get_string_ptr(node, &length);
            return PlistValue(s ? std::string(s, static_cast<size_t>(length)) : std::string());
        }
        case PLIST_DATA: {
            char *d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            std::vector<uint8_t> bytes(d, d + len);
            std::free(d);
            return PlistValue::data(std::move(bytes));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return PlistValue::date(sec + usec / 1e6);
        }
        case PLIST_ARRAY:
            return arrayFromNode(node);
        case PLIST_DICT:
            return dictionaryFromNode(node);
        default:
            return PlistValue();
    }
}

// Builds a new tree that the caller must free. A container takes over the nodes put into it, so
// freeing the root is enough. None is written as an empty string and therefore reads back as
// String.
plist_t toNode(const PlistValue &v) {
    using K = PlistValue::Kind;
    switch (v.kind()) {
        case K::String:
            return plist_new_string(v.asString()->c_str());
        case K::Boolean:
            return plist_new_bool(*v.asBoolean() ? 1 : 0);
        case K::Integer:
            return plist_new_uint(static_cast<uint64_t>(*v.asInteger()));
        case K::Real:
            return plist_new_real(*v.asReal());
        case K::Date: {
            // libplist keeps whole seconds in 32 bits; a date read from a file may lie just
            // outside them (its seconds at a limit, its fraction beyond).
            double t = *v.asDate();
            constexpr double kFirst = std::numeric_limits<int32_t>::min();
            constexpr double kLast = std::numeric_limits<int32_t>::max();
            // NaN is replaced first because the cast to an integer below is undefined for it. A
            // time past the last second, such as 2147483647.5, becomes 2147483647 and loses its
            // fraction.
            t = std::isnan(t) ? 0 : std::clamp(t, kFirst, kLast);
            auto sec = static_cast<int32_t>(t);
            // 10.25 splits into 10 and 250000, and -1.5 into -1 and -500000: the cast drops the
            // fraction towards zero, so both parts carry the same sign and still add up.
            return plist_new_date(sec, static_cast<int32_t>((t - sec) * 1e6));
        }
        case K::Data: {
            const auto &d = *v.asData();
            return plist_new_data(reinterpret_cast<const char *>(d.data()), d.size());
        }
        case K::Array: {
            plist_t a = plist_new_array();
            for (const auto &item : *v.asArray()) {
                plist_array_append_item(a, toNode(item));
            }
            return a;
        }
        case K::Dictionary: {
            plist_t d = plist_new_dict();
            for (const auto &[key, item] : *v.asDictionary()) {
                plist_dict_set_item(d, key.c_str(), toNode(item));
            }
            return d;
        }
        case K::None:
            break;
    }
    return plist_new_string("");
}

// Only the first character after a UTF-8 byte order mark and white space counts: the mark, a
// newline and "<" move i from 0 to 3 to 4 and give true. Nothing but white space gives false.
bool looksLikeXml(std::string_view bytes) {
    size_t i = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        i = 3;
    }
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) {
        ++i;
    }
    return i < bytes.size() && bytes[i] == '<';
}

}  // namespace

PlistValue PlistValue::data(std::vector<uint8_t> bytes) {
    PlistValue v;
    v.kind_ = Kind::Data;
    v.data_ = std::move(bytes);
    return v;
}

// Shares real_ with Kind::Real, so only the kind tells a date from a number; the double
// constructor would make a Real.
PlistValue PlistValue::date(double secondsSinceReferenceDate) {
    PlistValue v;
    v.kind_ = Kind::Date;
    v.real_ = secondsSinceReferenceDate;
    return v;
}

std::optional<bool> PlistValue::asBoolean() const {
    if (kind_ == Kind::Boolean) {
        return boolean_;
    }
    return std::nullopt;
}

std::optional<int64_t> PlistValue::asInteger() const {
    if (kind_ == Kind::Integer) {
        return integer_;
    }
    return std::nullopt;
}

// A date is refused although it lies in the same field. Integers beyond 2^53 may be rounded.
std::optional<double> PlistValue::asReal() const {
    if (kind_ == Kind::Real) {
        return real_;
    }
    if (kind_ == Kind::Integer) {
        return static_cast<double>(integer_);
    }
    return std::nullopt;
}

std::optional<double> PlistValue::asDate() const {
    if (kind_ == Kind::Date) {
        return real_;
    }
    return std::nullopt;
}

const PlistDictionary *PlistValue::asDictionary() const {
    return kind_ == Kind::Dictionary ? &dictionary_ : nullptr;
}

// Lets the holder change the map or move it out, as readPlistDictionary does; the pointer lasts no
// longer than this value.
PlistDictionary *PlistValue::asDictionary() {
    return kind_ == Kind::Dictionary ? &dictionary_ : nullptr;
}

bool PlistValue::truthValue() const {
    switch (kind_) {
        case Kind::Boolean:
            return boolean_;
        case Kind::Integer:
            return integer_ != 0;
        case Kind::Real:
            return real_ != 0;
        // "  -007" loses its spaces, sign and zeros and is true because of the 7. "0" and "+" are
        // used up and false; "no" stops at the n and is false.
        case Kind::String: {
            size_t i = 0;
            const std::string &s = string_;
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
                ++i;
            }
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
                ++i;
            }
            while (i < s.size() && s[i] == '0') {
                ++i;
            }
            if (i == s.size()) {
                return false;
            }
            char c = s[i];
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        }
        default:
            return false;
    }
}

// The pointer leads into this value's own map, so it must not be used once the entry or the value
// is gone.
const PlistValue *PlistValue::find(const std::string &key) const {
    if (kind_ != Kind::Dictionary) {
        return nullptr;
    }
    auto it = dictionary_.find(key);
    return it == dictionary_.end() ? nullptr : &it->second;
}

// Kinds must match before contents are compared: Integer 1 and Real 1.0 differ, although asReal
// gives 1.0 for both. Containers compare their members through this same operator.
bool PlistValue::operator==(const PlistValue &o) const {
    if (kind_ != o.kind_) {
        return false;
    }
    switch (kind_) {
        case Kind::None:
            return true;
        case Kind::String:
            return string_ == o.string_;
        case Kind::Boolean:
            return boolean_ == o.boolean_;
        case Kind::Integer:
            return integer_ == o.integer_;
        case Kind::Real:
        case Kind::Date:
            return real_ == o.real_;
        case Kind::Data:
            return data_ == o.data_;
        case Kind::Array:
            return array_ == o.array_;
        case Kind::Dictionary:
            return dictionary_ == o.dictionary_;
    }
    return false;
}

std::optional<PlistValue> parsePlist(std::string_view bytes, std::string *error) {
    auto fail = [&](const std::string &why) -> std::optional<PlistValue> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    if (bytes.empty()) {
        return fail("empty file");
    }
    // Must come before the cast below: 64 MiB fits in 32 bits, so the length cannot be cut short.
    if (bytes.size() > kMaxPlistBytes) {
        return fail("too large for a property list");
    }
    auto len = static_cast<uint32_t>(bytes.size());
    // This one answer picks both the shape check and the parser, so libplist reads the bytes in
    // the format they were checked for.
    const bool binary = plist_is_binary(bytes.data(), len);
    if (!binary && !looksLikeXml(bytes)) {
        return fail("not a property list");
    }
    // Judged before libplist sees the bytes: its reader and its free recurse per level.
    if (auto problem = binary ? binaryPlistShapeProblem(bytes) : xmlPlistShapeProblem(bytes)) {
        return fail("not a property list: " + *problem);
    }
    plist_t root = nullptr;
    if (binary) {
        plist_from_bin(bytes.data(), len, &root);
    } else {
        plist_from_xml(bytes.data(), len, &root);
    }
    if (!root) {
        return fail("not a property list");
    }
    PlistPtr owner(root);
    return fromNode(root);
}

// The caller's error may be null, so the parser's reason is collected in why and gets the path in
// front only when it is wanted.
std::optional<PlistDictionary> readPlistDictionary(const std::string &path, std::string *error) {
    auto bytes = readWholeFile(path, error);
    if (!bytes) {
        return std::nullopt;
    }
    std::string why;
    auto value = parsePlist(*bytes, &why);
    if (!value) {
        if (error) {
            *error = path + ": " + why;
        }
        return std::nullopt;
    }
    if (!value->asDictionary()) {
        if (error) {
            *error = path + ": root is not a dictionary";
        }
        return std::nullopt;
    }
    return std::move(*value->asDictionary());
}

// The node tree and the XML buffer are both allocated by libplist and freed here once the text is
// copied. A missing buffer gives an empty text.
std::string plistToXml(const PlistValue &value) {
    PlistPtr node(toNode(value));
    char *xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(static_cast<plist_t>(node.get()), &xml, &len);
    std::string out(xml ? xml : "", xml ? len : 0);
    plist_to_xml_free(xml);
    return out;
}

bool writePlistXmlAtomically(const std::string &path, const PlistValue &value, std::string *error,
                             mode_t mode) {
    return writeFileAtomically(path, plistToXml(value), error, mode);
}

}  // namespace platform
