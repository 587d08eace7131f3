#pragma once
// The installer's alerts with their localized texts, shared by the views that show them.

#include "installer/shell/installer_config.h"
#include "platform/ui/alerts.h"

namespace hoist {

// EXIT_TITLE / EXIT_INFO, buttons ALERT_YES and ALERT_NO.
platform::ui::AlertContent quitConfirmationAlert();
// STARTED_TITLE / STARTED_INFO with the product name, one button STARTED_RETRY.
platform::ui::AlertContent productRunningAlert(const InstallerConfig &config);
// HAD_RUNNING / HAD_RUNNING_INFO, one button ALERT_OK.
platform::ui::AlertContent secondInstanceAlert();

// The format with its "%@" and "%d" placeholders replaced by `values` in order ("%%" is "%").
QString substitute(const QString &format, const QStringList &values);

// A localized text of the main bundle with its built-in default, as a QString.
QString localizedQString(const char *key);

}  // namespace hoist
