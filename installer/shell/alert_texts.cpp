#include "installer/shell/alert_texts.h"

#include "platform/core/bundle.h"

namespace hoist {

QString substitute(const QString &format, const QStringList &values) {
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        const QChar following = i + 1 < format.size() ? format[i + 1] : QChar();
        // Skipping the second sign keeps it from starting a placeholder: "%%@" gives "%@".
        if (c == u'%' && following == u'%') {
            out += u'%';
            ++i;
        } else if (c == u'%' && (following == u'@' || following == u'd')) {
            // A placeholder without a value vanishes from the text. Inserted values are not
            // scanned again, so a percent sign in a product name stays as it is.
            if (next < values.size())
                out += values[next];
            ++next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString localizedQString(const char *key) {
    return QString::fromStdString(localizedText(platform::Bundle::main(), key));
}

platform::ui::AlertContent quitConfirmationAlert() {
    // Return and Escape keep the installation going: only a deliberate "Yes" ends it.
    return {"quitConfirmation",
            true,
            localizedQString("EXIT_TITLE"),
            localizedQString("EXIT_INFO"),
            {localizedQString("ALERT_YES"), localizedQString("ALERT_NO")},
            /*defaultButton=*/1,
            /*escapeButton=*/1};
}

platform::ui::AlertContent productRunningAlert(const InstallerConfig &config) {
    // Without a configured product the message is still built, with an empty name.
    const QString product = QString::fromStdString(config.text("product").value_or(""));
    const QString info = substitute(localizedQString("STARTED_INFO"), {product});
    return {"productRunning",
            true,
            localizedQString("STARTED_TITLE"),
            info,
            {localizedQString("STARTED_RETRY")}};
}

platform::ui::AlertContent secondInstanceAlert() {
    return {"secondInstance",
            true,
            localizedQString("HAD_RUNNING"),
            localizedQString("HAD_RUNNING_INFO"),
            {localizedQString("ALERT_OK")}};
}

}  // namespace hoist
