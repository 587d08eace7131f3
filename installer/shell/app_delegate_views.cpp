// The window's three views (download, start, result), styled text from HTML and the key
// cycle through the views for testing.

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>
#include <algorithm>

#include "installer/shell/alert_texts.h"
#include "installer/shell/app_delegate.h"
#include "installer/shell/install_result.h"
#include "installer/widgets/hyperlink_text_field.h"
#include "platform/ui/alerts.h"

namespace hoist {
namespace {

// The system font in the size of a run's own font (pixel or point size as the HTML gave it).
QTextCharFormat systemFontFormat(const QTextCharFormat &run, const QFont &systemFont) {
    QTextCharFormat format;
    format.setFontFamilies(QStringList{systemFont.family()});
    format.setFontWeight(QFont::Normal);
    format.setFontItalic(false);
    if (run.hasProperty(QTextFormat::FontPixelSize)) {
        format.setProperty(QTextFormat::FontPixelSize, run.intProperty(QTextFormat::FontPixelSize));
    } else if (run.hasProperty(QTextFormat::FontPointSize)) {
        format.setFontPointSize(run.fontPointSize());
    } else {
        format.setFontPointSize(systemFont.pointSizeF());
    }
    return format;
}

}  // namespace

void AppDelegate::displayViewController() {
    ProgressDownloading->show();
    textDownload->show();
    TextInfo->hide();
    btnInstall->hide();
}

void AppDelegate::viewChangeForDownloading() {
    displayViewController();
    fireShowTimer();
}

void AppDelegate::updateInitUI() {
    m_bCanDrectExit = true;
    ProgressDownloading->hide();
    textDownload->hide();
    TextInfo->show();
    btnInstall->show();
    // The start view follows the reinstall dialog's answer: the keyboard goes back to the
    // window (a closed dialog leaves it nowhere on a desktop without a window manager), so
    // Tab and Return go on where the dialog left off.
    if (window->isVisible())
        window->activateWindow();
}

void AppDelegate::updateUI() {
    m_bCanDrectExit = true;
    ProgressDownloading->hide();
    textDownload->hide();
    TextInfo->show();
    btnInstall->show();
    showResultMessage(m_nFinishedResult);
    btnInstall->setText(localizedQString("ReInstall"));
    setButtonTitleColor();
    fitBottomBand();
}

void AppDelegate::showResultMessage(int32_t code) {
    QString message;
    if (isInstallationFailure(code)) {
        const QString folder = QUrl::fromLocalFile(QString::fromStdString(m_desDMGDirPath))
                                   .toString(QUrl::FullyEncoded);
        message = substitute(localizedQString("INSTALL_Faild"), {QString::number(code), folder});
    } else {
        const std::string address =
            dictRead.text(archiveAddressKeys(m_Platform).front()).value_or("");
        message = substitute(localizedQString("Download_FaildAndURL"),
                             {QString::number(code), QString::fromStdString(address)});
    }
    const QFont font = TextInfo->font();
    // The message replaces the agreement line and is announced to a screen reader.
    TextInfo->setAnnouncement(true);
    TextInfo->setAttributedStringValue(stringFromHTML(message, &font));
}

// The agreement line takes the height of its lines in its band (the parent the interface file
// gives it); the Install button the width of its title within the file's least and greatest
// width, centred in the window. Longer texts end in an ellipsis.
void AppDelegate::fitBottomBand() {
    TextInfo->fitHeightInBand(TextInfo->parentWidget()->rect());
    const int width = std::clamp(btnInstall->sizeHint().width(), btnInstall->minimumWidth(),
                                 btnInstall->maximumWidth());
    const QRect frame = btnInstall->geometry();
    btnInstall->setGeometry((btnInstall->parentWidget()->width() - width) / 2, frame.y(), width,
                            frame.height());
}

void AppDelegate::setButtonTitleColor() {
    QPalette palette = btnInstall->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::ButtonText, QColor::fromRgbF(1, 1, 1, 1));
    }
    btnInstall->setPalette(palette);
}

QTextDocumentFragment AppDelegate::stringFromHTML(const QString &html, const QFont *font) {
    (void)font;  // the system font stands in for every run; the argument only has to exist
    const QFont systemFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QTextDocument document;
    document.setHtml(html);
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(systemFontFormat(fragment.charFormat(), systemFont));
        }
    }
    return QTextDocumentFragment(&document);
}

namespace {

// The N key's position on an ANSI keyboard as the X server numbers it (evdev KEY_N + 8), so
// the key works in any layout; events without a native code are told by their key.
constexpr quint32 kNKeyScanCode = 57;

}  // namespace

void AppDelegate::keyDown(const QKeyEvent &event) {
    // Off in a shipped window: a stray N would replace a running download's view with a
    // result that did not happen.
    if (!m_bTestViews)
        return;
    // The key itself counts, whatever the modifiers held with it.
    if (event.key() == Qt::Key_N || event.nativeScanCode() == kNKeyScanCode)
        viewChangeForTest();
}

void AppDelegate::showTestAlert(const char *name) {
    const platform::ui::AlertContent content = std::string(name) == "productRunning"
                                                   ? productRunningAlert(dictRead)
                                                   : quitConfirmationAlert();
    platform::ui::AlertCenter::shared().beginSheet(window, content, [](int) {});
}

void AppDelegate::viewChangeForTest() {
    switch (m_nViewChangeForTest) {
        case 0:
            displayViewController();
            m_nViewChangeForTest = 1;
            break;
        case 1:
            updateUI();
            m_nViewChangeForTest = 2;
            break;
        case 2:
            showTestAlert("productRunning");
            m_nViewChangeForTest = 3;
            break;
        case 3:
            showTestAlert("quitConfirmation");
            m_nViewChangeForTest = 4;
            break;
        default:
            m_nViewChangeForTest = 0;
            break;
    }
}

}  // namespace hoist
