#pragma once
// "CycleScroll.txt", the description file of a carousel package: a property-list dictionary
// naming the pages, their images and their captions. Pages are numbered from 1 in the keys.
//
//   CycleNum        number of pages
//   CycleImg<d>     image file name inside the package folder
//   CycleText<d>    caption text
//   CycleFontSize<d> caption size in points
//   CycleRect<d>    "x,y,w,h": caption frame in points, origin at the page's bottom left
//   CycleColor<d>   "r,g,b,a": caption colour, each part 0-255
//
// Numbers are read leniently: an integer, or a text holding one; anything else reads as 0.

#include <array>
#include <string>
#include <string_view>

#include "platform/core/plist.h"

namespace hoist {

// More pages than anyone would show (a broken CycleNum of 10 000) are not built.
inline constexpr int kMaxCyclePages = 64;

struct CyclePage {
    std::string imageName;          // last path component of CycleImg<d>
    std::string text;               // CycleText<d>
    double fontSize = 0;            // CycleFontSize<d>
    std::array<double, 4> rect{};   // x, y, w, h; missing parts read as 0
    std::array<double, 4> color{};  // r, g, b, a in 0-1; a missing alpha reads as opaque
};

// An integer value or a text holding one (leading white space and sign allowed, trailing
// text ignored); 0 for anything else and for a missing key.
long long lenientInteger(const platform::PlistDictionary &dictionary, const std::string &key);

// The text value of `key`, empty when missing or not a text.
std::string textValue(const platform::PlistDictionary &dictionary, const std::string &key);

// "a,b,c,d" split at every ","; each part read as its leading number (0 when it has none).
// Parts beyond the fourth are ignored; missing ones keep their value from `defaults`.
std::array<double, 4> fourNumbers(std::string_view text, std::array<double, 4> defaults = {});

// CycleNum limited to 0 ... kMaxCyclePages (a negative count has nothing to show).
int cyclePageCount(const platform::PlistDictionary &description);

// The page with index `index` (0-based; key suffix index + 1).
CyclePage cyclePage(const platform::PlistDictionary &description, int index);

}  // namespace hoist
