#pragma once
// What assistive technology is told about the installer's own windows, beyond what Qt's
// widgets say by themselves:
//   - a widget whose property "accessibleRole" is "window" is a window (a frame, not the
//     filler Qt makes of a plain top-level widget), one whose property is "alert" is an alert
//     (a dialog that screen readers announce when it opens); both are named by their
//     accessible name, else their window title, else the text of the child label that the
//     property "accessibleNameFrom" names (a dialog whose headline is filled at run time);
//   - a progress bar is read-only: its name says what progresses (its accessible name, else
//     the text of the sibling label its property "accessibleNameFrom" names, read afresh each
//     time, so a new status line renames it) and its description the percentage. It offers no value
//     to set, so no Increase or Decrease action either (the accessibility bridge adds those to
//     everything with a settable value).
// installAccessibleRoles() registers this once per process; call it before the first window.

#include <QString>

class QProgressBar;
class QWidget;

namespace platform::ui {

inline constexpr const char *kAccessibleRoleProperty = "accessibleRole";
inline constexpr const char *kAccessibleNameFromProperty = "accessibleNameFrom";

void installAccessibleRoles();

// Marks `widget` as a window or an alert (see above).
void setAccessibleWindowRole(QWidget *widget);
void setAccessibleAlertRole(QWidget *widget);

// What a progress bar is named (see above).
QString progressName(const QProgressBar &bar);
// The percentage a progress bar's description reads, e.g. "42%" (whole percent of its range).
QString progressDescription(const QProgressBar &bar);
// Tells assistive technology that the bar's value changed, when its whole percent did, and
// that its name changed, when the status line did. Call it after either changes.
void announceProgress(QProgressBar &bar);

}  // namespace platform::ui
