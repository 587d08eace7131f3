#pragma once
// Which of the five indicator buttons stand for which carousel page. The buttons in use lie
// symmetric around the middle one: an odd page count uses button 3, an even one leaves it out.
// Right-to-left languages ("ar") number the pages from the other end.

#include <array>
#include <optional>

namespace hoist {

inline constexpr int kIndicatorCount = 5;

// Entry b (0-based) is the page index of button b + 1, or nullopt when that button is not used.
// Page counts other than 1 to 5 use no button.
using IndicatorLayout = std::array<std::optional<int>, kIndicatorCount>;

IndicatorLayout indicatorLayout(int pages, bool rightToLeft);

}  // namespace hoist
