/*
 * Assigns page positions to the indicator buttons, using a table that keeps the chosen buttons
 * symmetric about the middle one.
 */
#include "installer/carousel/indicator_layout.h"

#include <vector>

namespace hoist {

IndicatorLayout indicatorLayout(int pages, bool rightToLeft) {
    static const std::vector<int> buttonsByCount[] = {{},        {3},          {2, 4},
                                                      {2, 3, 4}, {1, 2, 4, 5}, {1, 2, 3, 4, 5}};
    IndicatorLayout layout{};
    if (pages < 1 || pages > kIndicatorCount)
        return layout;
    const std::vector<int> &buttons = buttonsByCount[pages];
    for (int position = 0; position < pages; ++position) {
        // For two pages, buttons 2 and 4 get positions 0 and 1, or 1 and 0 from right to left.
        layout[buttons[position] - 1] = rightToLeft ? pages - 1 - position : position;
    }
    return layout;
}

}  // namespace hoist
