#pragma once
// The shape of property-list bytes, judged before libplist parses them. libplist's binary
// reader and its plist_free recurse once per nesting level, and a binary list may refer to
// one object from many places, which the reader copies for each reference; a hostile file can
// therefore exhaust the stack or memory with a few hundred kilobytes. These scans walk the
// bytes without recursion and refuse what no configuration file of hoist looks like.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Arrays and dictionaries nested inside one another, the root counting as one.
inline constexpr std::size_t kMaxPlistNesting = 256;
// Values of the whole tree (every element, dictionary keys included). The largest file hoist
// reads has a few hundred; each value costs a few hundred bytes once parsed and converted.
inline constexpr std::size_t kMaxPlistValues = std::size_t{1} << 16;

// Why the XML property list must not be parsed, or nullopt. Only the nesting of <array> and
// <dict> elements and the number of elements are judged; anything else is left to libplist.
std::optional<std::string> xmlPlistShapeProblem(std::string_view xml);

// The same for a binary property list ("bplist00"): also a reference cycle, or a file whose
// trailer, offset table or container headers point outside it.
std::optional<std::string> binaryPlistShapeProblem(std::string_view bytes);

}  // namespace platform
