#include "platform/core/plist_shape.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace platform {

namespace {

constexpr size_t npos = std::string_view::npos;

std::string tooDeep() {
    return "nested deeper than " + std::to_string(kMaxPlistNesting) + " levels";
}

std::string tooMany() {
    return "more than " + std::to_string(kMaxPlistValues) + " values";
}

// --- XML ---------------------------------------------------------------------------------

bool startsWithAt(std::string_view s, size_t at, std::string_view prefix) {
    return s.substr(at, prefix.size()) == prefix;
}

// Just past the next `terminator` at or after `from`, or npos.
size_t pastNext(std::string_view s, size_t from, std::string_view terminator) {
    const size_t at = s.find(terminator, from);
    return at == npos ? npos : at + terminator.size();
}

// Just past the '>' that ends the tag at `from`, skipping quoted text; a declaration's
// internal subset ("<!DOCTYPE plist [ ... ]>") may hold '>' of its own.
size_t pastMarkup(std::string_view s, size_t from) {
    const bool declaration = startsWithAt(s, from, "<!");
    char quote = 0;
    int brackets = 0;
    for (size_t i = from + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (declaration && c == '[') {
            ++brackets;
        } else if (declaration && c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return i + 1;
        }
    }
    return npos;
}

std::string_view tagName(std::string_view s, size_t from) {
    size_t end = from;
    while (end < s.size() && s[end] != '>' && s[end] != '/' &&
           !std::isspace(static_cast<unsigned char>(s[end])))
        ++end;
    return s.substr(from, end - from);
}

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == y;
    });
}

enum class Container { None, Array, Dictionary };

Container containerNamed(std::string_view name) {
    if (sameName(name, "array"))
        return Container::Array;
    if (sameName(name, "dict"))
        return Container::Dictionary;
    return Container::None;
}

// The elements met so far: how many, and the containers still open.
class XmlElements {
  public:
    // One start or end tag, "<" to ">" inclusive.
    std::optional<std::string> tag(std::string_view text) {
        if (text[1] == '/') {
            const Container kind = containerNamed(tagName(text, 2));
            if (kind == Container::None)
                return std::nullopt;
            if (open_.empty() || open_.back() != kind)
                return "mismatched closing tag";
            open_.pop_back();
            return std::nullopt;
        }
        if (++values_ > kMaxPlistValues)
            return tooMany();
        const Container kind = containerNamed(tagName(text, 1));
        if (kind == Container::None || text[text.size() - 2] == '/')
            return std::nullopt;
        if (open_.size() == kMaxPlistNesting)
            return tooDeep();
        open_.push_back(kind);
        return std::nullopt;
    }

  private:
    std::vector<Container> open_;  // the <array> and <dict> elements not closed yet
    size_t values_ = 0;
};

// --- binary ------------------------------------------------------------------------------

constexpr size_t kBinaryHeaderBytes = 8;  // "bplist00"
constexpr size_t kTrailerBytes = 32;

uint64_t bigEndian(std::string_view s, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(s[at + i]);
    return value;
}

struct Trailer {
    size_t offsetSize = 0;     // bytes per offset table entry
    size_t refSize = 0;        // bytes per object reference
    uint64_t objects = 0;      // entries of the offset table
    uint64_t root = 0;         // index of the root object
    uint64_t tableOffset = 0;  // where the offset table begins
    size_t end = 0;            // where the trailer begins: objects and table lie before it
};

std::optional<std::string> readTrailer(std::string_view b, Trailer *t) {
    if (b.size() < kBinaryHeaderBytes + kTrailerBytes)
        return "truncated";
    t->end = b.size() - kTrailerBytes;
    t->offsetSize = static_cast<unsigned char>(b[t->end + 6]);
    t->refSize = static_cast<unsigned char>(b[t->end + 7]);
    t->objects = bigEndian(b, t->end + 8, 8);
    t->root = bigEndian(b, t->end + 16, 8);
    t->tableOffset = bigEndian(b, t->end + 24, 8);
    if (t->offsetSize < 1 || t->offsetSize > 8 || t->refSize < 1 || t->refSize > 8)
        return "bad trailer";
    if (t->objects > kMaxPlistValues)
        return tooMany();
    if (t->objects == 0 || t->root >= t->objects || t->tableOffset < kBinaryHeaderBytes ||
        t->tableOffset > t->end || (t->end - t->tableOffset) / t->offsetSize < t->objects)
        return "offset table outside the file";
    return std::nullopt;
}

// An object's marker: its type in the high four bits, and the count of its elements (bytes,
// UTF-16 units, references), which may follow as an integer object; `at` is where its
// elements begin.
struct ObjectHeader {
    unsigned type = 0;
    uint64_t count = 0;
    size_t at = 0;
};

std::optional<std::string> headerOf(std::string_view b, const Trailer &t, uint64_t object,
                                    ObjectHeader *out) {
    const size_t offset =
        bigEndian(b, static_cast<size_t>(t.tableOffset + object * t.offsetSize), t.offsetSize);
    if (offset < kBinaryHeaderBytes || offset >= t.end)
        return "object outside the file";
    const unsigned marker = static_cast<unsigned char>(b[offset]);
    *out = ObjectHeader{marker >> 4, marker & 0xFu, offset + 1};
    if (out->count == 0xF && out->type >= 0x4) {  // data, texts and containers: a long count
        const unsigned intMarker = out->at < t.end ? static_cast<unsigned char>(b[out->at]) : 0;
        const size_t width = size_t{1} << (intMarker & 0xF);
        if (intMarker >> 4 != 1 || width > 8 || out->at + 1 + width > t.end)
            return "bad object length";
        out->count = bigEndian(b, out->at + 1, width);
        out->at += 1 + width;
    }
    return std::nullopt;
}

// Where a container's references begin and how many there are (keys and values of a
// dictionary both count, the keys first); none for any other object.
struct References {
    size_t at = 0;
    uint64_t count = 0;
    uint64_t keys = 0;
};

std::optional<std::string> referencesOf(std::string_view b, const Trailer &t, uint64_t object,
                                        std::optional<References> *out) {
    ObjectHeader header;
    if (auto problem = headerOf(b, t, object, &header))
        return problem;
    const bool dictionary = header.type == 0xD;
    if (header.type != 0xA && header.type != 0xC && !dictionary) {  // array, set, dictionary
        out->reset();
        return std::nullopt;
    }
    const uint64_t room = (t.end - header.at) / t.refSize;
    if (header.count > room || (dictionary && header.count > room / 2))
        return "container outside the file";
    const uint64_t keys = dictionary ? header.count : 0;
    *out = References{header.at, header.count + keys, keys};
    return std::nullopt;
}

// libplist aborts the process on a dictionary key holding a NUL character.
std::optional<std::string> keyProblem(std::string_view b, const Trailer &t, uint64_t object) {
    ObjectHeader header;
    if (auto problem = headerOf(b, t, object, &header))
        return problem;
    const size_t unit = header.type == 0x5 ? 1 : header.type == 0x6 ? 2 : 0;  // ASCII, UTF-16
    if (unit == 0)
        return std::nullopt;  // no text: libplist refuses it itself
    if (header.count > (t.end - header.at) / unit)
        return "key outside the file";
    for (size_t i = 0; i < header.count; ++i) {
        if (bigEndian(b, header.at + i * unit, unit) == 0)
            return "dictionary key holding a NUL character";
    }
    return std::nullopt;
}

// A container being walked: its references, the next one to visit, and what its finished
// children add up to.
struct Frame {
    uint64_t object = 0;
    References refs;
    uint64_t next = 0;
    size_t depth = 1;     // nesting below and including this container
    uint64_t values = 1;  // values of the tree it expands to, itself included
};

class BinaryWalk {
  public:
    BinaryWalk(std::string_view b, const Trailer &t)
        : b_(b), t_(t), state_(t.objects, kUnseen), depth_(t.objects, 0), values_(t.objects, 0) {}

    std::optional<std::string> run() {
        if (auto problem = enter(t_.root))
            return problem;
        while (!stack_.empty()) {
            Frame &top = stack_.back();
            if (top.next == top.refs.count) {
                if (auto problem = finishTop())
                    return problem;
                continue;
            }
            const uint64_t index = top.next++;
            const uint64_t child = bigEndian(b_, top.refs.at + index * t_.refSize, t_.refSize);
            if (child >= t_.objects)
                return "reference outside the object table";
            if (index < top.refs.keys) {
                if (auto problem = keyProblem(b_, t_, child))
                    return problem;
            }
            if (state_[child] == kOpen)
                return "reference cycle";
            if (state_[child] == kUnseen) {
                if (auto problem = enter(child))
                    return problem;
                if (state_[child] == kOpen)
                    continue;  // a container: walked next
            }
            if (auto problem = addToTop(child))
                return problem;
        }
        return std::nullopt;
    }

  private:
    enum : uint8_t { kUnseen, kOpen, kDone };

    // A leaf is done at once; a container is pushed to be walked.
    std::optional<std::string> enter(uint64_t object) {
        std::optional<References> refs;
        if (auto problem = referencesOf(b_, t_, object, &refs))
            return problem;
        if (!refs) {
            state_[object] = kDone;
            values_[object] = 1;
            return std::nullopt;
        }
        if (stack_.size() == kMaxPlistNesting)
            return tooDeep();
        state_[object] = kOpen;
        stack_.push_back(Frame{object, *refs});
        return std::nullopt;
    }

    std::optional<std::string> finishTop() {
        const Frame done = stack_.back();
        stack_.pop_back();
        state_[done.object] = kDone;
        depth_[done.object] = done.depth;
        values_[done.object] = done.values;
        return stack_.empty() ? std::nullopt : addToTop(done.object);
    }

    // A finished child: an object met again is copied by the reader at each reference, so
    // its nesting counts from here and its values count once more.
    std::optional<std::string> addToTop(uint64_t child) {
        Frame &top = stack_.back();
        if (stack_.size() + depth_[child] > kMaxPlistNesting)
            return tooDeep();
        top.depth = std::max(top.depth, depth_[child] + 1);
        top.values += values_[child];
        if (top.values > kMaxPlistValues)
            return tooMany();
        return std::nullopt;
    }

    std::string_view b_;
    const Trailer &t_;
    std::vector<uint8_t> state_;
    std::vector<size_t> depth_;
    std::vector<uint64_t> values_;
    std::vector<Frame> stack_;
};

}  // namespace

std::optional<std::string> xmlPlistShapeProblem(std::string_view xml) {
    XmlElements elements;
    size_t i = 0;
    while ((i = xml.find('<', i)) != npos) {
        size_t next;
        if (startsWithAt(xml, i, "<!--")) {
            next = pastNext(xml, i + 4, "-->");
        } else if (startsWithAt(xml, i, "<![CDATA[")) {
            next = pastNext(xml, i + 9, "]]>");
        } else if (startsWithAt(xml, i, "<?")) {
            next = pastNext(xml, i + 2, "?>");
        } else {
            next = pastMarkup(xml, i);
            if (next != npos && xml[i + 1] != '!') {
                if (auto problem = elements.tag(xml.substr(i, next - i)))
                    return problem;
            }
        }
        if (next == npos)
            break;  // unterminated markup: libplist refuses it
        i = next;
    }
    return std::nullopt;
}

std::optional<std::string> binaryPlistShapeProblem(std::string_view bytes) {
    Trailer trailer;
    if (auto problem = readTrailer(bytes, &trailer))
        return problem;
    BinaryWalk walk(bytes, trailer);
    return walk.run();
}

}  // namespace platform
