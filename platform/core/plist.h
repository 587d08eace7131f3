#pragma once
// Property lists: the value tree every configuration file of hoist is read into (init.txt,
// Info.plist, user defaults, the telemetry identity file, the carousel description).

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class PlistValue;
using PlistDictionary = std::map<std::string, PlistValue>;
using PlistArray = std::vector<PlistValue>;

class PlistValue {
  public:
    enum class Kind { None, String, Boolean, Integer, Real, Date, Data, Array, Dictionary };

    PlistValue() = default;
    PlistValue(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
    PlistValue(const char *s) : kind_(Kind::String), string_(s) {}
    PlistValue(bool b) : kind_(Kind::Boolean), boolean_(b) {}
    PlistValue(int64_t i) : kind_(Kind::Integer), integer_(i) {}
    PlistValue(int i) : kind_(Kind::Integer), integer_(i) {}
    PlistValue(double r) : kind_(Kind::Real), real_(r) {}
    PlistValue(PlistArray a) : kind_(Kind::Array), array_(std::move(a)) {}
    PlistValue(PlistDictionary d) : kind_(Kind::Dictionary), dictionary_(std::move(d)) {}
    static PlistValue data(std::vector<uint8_t> bytes);
    // Seconds since 2001-01-01 00:00:00 UTC, the epoch of property-list dates.
    static PlistValue date(double secondsSinceReferenceDate);

    Kind kind() const { return kind_; }
    bool isNone() const { return kind_ == Kind::None; }

    // Typed accessors: nullptr / nullopt when the value is of another kind.
    const std::string *asString() const { return kind_ == Kind::String ? &string_ : nullptr; }
    std::optional<bool> asBoolean() const;
    std::optional<int64_t> asInteger() const;
    std::optional<double> asReal() const;  // integers widen to real
    std::optional<double> asDate() const;
    const std::vector<uint8_t> *asData() const { return kind_ == Kind::Data ? &data_ : nullptr; }
    const PlistArray *asArray() const { return kind_ == Kind::Array ? &array_ : nullptr; }
    const PlistDictionary *asDictionary() const;
    PlistDictionary *asDictionary();

    // A number is a truth value when it is not zero; a boolean is itself; a text reads true
    // when, after white space and a sign, it begins with Y, y, T, t or a digit 1-9 (leading
    // zeros skipped) — the way Cocoa reads "YES" or "1" stored as text.
    bool truthValue() const;

    // Dictionary member, or nullptr when this is not a dictionary or has no such key.
    const PlistValue *find(const std::string &key) const;

    bool operator==(const PlistValue &other) const;

  private:
    Kind kind_ = Kind::None;
    std::string string_;
    bool boolean_ = false;
    int64_t integer_ = 0;
    double real_ = 0;  // also the date
    std::vector<uint8_t> data_;
    PlistArray array_;
    PlistDictionary dictionary_;
};

// Parses XML or binary property-list bytes. nullopt, with a reason in *error, when the bytes
// are not a property list.
std::optional<PlistValue> parsePlist(std::string_view bytes, std::string *error = nullptr);

// Reads a file whose root must be a dictionary. A file that is missing, unreadable, not a
// property list or whose root is not a dictionary reads as none; *error says which.
std::optional<PlistDictionary> readPlistDictionary(const std::string &path,
                                                   std::string *error = nullptr);

// XML text of a value.
std::string plistToXml(const PlistValue &value);

// Writes the value as XML through a temporary file in the same folder and a rename, so a
// reader never sees half a file. false with a reason in *error on failure.
bool writePlistXmlAtomically(const std::string &path, const PlistValue &value,
                             std::string *error = nullptr, mode_t mode = 0644);

}  // namespace platform
