#pragma once
// The keyboard focus ring of the installer's own controls: 2 pixels of the title colour.
// Against the white window it stands at 16.8:1, against the buttons' gradient at 4.4:1
// (#3a7bff) to 3.3:1 (#6a52f2), so it is seen on either side of a button's edge (at least
// 3:1 is needed).

#include <QColor>

namespace platform::ui {

inline constexpr int kFocusRingWidth = 2;

inline QColor focusRingColor() {
    return QColor(0x1d, 0x1d, 0x1f);
}

// The style-sheet rule that gives a push button the ring while it has the keyboard focus.
inline constexpr const char *kFocusRingStyle = "QPushButton:focus { border: 2px solid #1d1d1f; }";

}  // namespace platform::ui
