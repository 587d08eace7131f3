// Every view of the window, the reinstall dialog and the alerts in English, in Arabic and with
// the long texts of the test bundle's en_XA table: nothing overlaps or leaves its window,
// every one-line text fits or ends in an ellipsis, every wrapped text shows all its lines (or
// the agreement line ends its last line in an ellipsis), a right-to-left language mirrors the
// window (the bar fills from the right, the agreement line starts at the right). Each view is
// also saved as a screenshot, <language>_<view>.png; the same cases run again at
// QT_SCALE_FACTOR=2 (<language>_<view>_2x.png), where every picture is drawn at that density.
#include <gtest/gtest.h>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <functional>

#include "installer/carousel/cycle_scroll_view.h"
#include "installer/pipeline/reinstall_window_controller.h"
#include "installer/shell/alert_texts.h"
#include "installer/widgets/hyperlink_text_field.h"
#include "platform/ui/alert_panel.h"
#include "platform/ui/alerts.h"
#include "platform/ui/eliding_widgets.h"
#include "tests/shell/shell_fixtures.h"

namespace hoist::test {
namespace {

using platform::ui::AlertPanel;
using platform::ui::ElidingButton;
using platform::ui::ElidingLabel;

// Each test runs once per language: the fixture sets LANGUAGE, the test launches a harness, brings
// up a view, alert or dialog, and lets pending events run so that the geometry is settled. Shared
// helpers then measure the visible widgets, and the picture is saved last. The helpers pass over
// hidden widgets, so a view has to be showing before it is measured.
struct Language {
    const char *code;  // LANGUAGE
    const char *name;  // in test and screenshot names
    bool rightToLeft;
};
// The code picks the texts and the name goes into test and file names, so en_XA appears as "long".
const Language kLanguages[] = {{"en", "en", false}, {"ar", "ar", true}, {"en_XA", "long", false}};

class EveryLanguage : public ::testing::TestWithParam<Language> {
  protected:
    EveryLanguage() : language_("LANGUAGE", GetParam().code) {}
    // For example "ar" and "start_view" give "ar_start_view", used both in failure messages and as
    // the screenshot's name.
    std::string shotName(const char *view) const {
        return std::string(GetParam().name) + "_" + view;
    }

  private:
    ScopedEnv language_;  // before the harness: every lookup reads it
};

// The widget's frame in the window's coordinates, so widgets with different parents can be
// compared. mapTo requires `window` to be an ancestor of the widget.
QRect frameIn(const QWidget *widget, const QWidget *window) {
    return {widget->mapTo(window, QPoint(0, 0)), widget->size()};
}

// One-line texts: the whole text, or its start and an ellipsis, within the widget's width.
template <class Widget>
void expectFitsOrElided(const Widget *widget, int room, const std::string &where) {
    const QString shown = widget->displayedText();
    // Either form passes here; the width check below is what catches a whole text that should have
    // been shortened.
    EXPECT_TRUE(shown == widget->text() || shown.endsWith(u'\u2026'))
        << where << ": " << shown.toStdString();
    EXPECT_LE(widget->fontMetrics().horizontalAdvance(shown), room) << where;
    // A widget without any text would pass both checks above, as its empty text equals itself and
    // has no width.
    EXPECT_FALSE(shown.isEmpty()) << where;
}

void expectOneLineTextsTidy(const QWidget *root, const std::string &where) {
    for (const auto *label : root->findChildren<ElidingLabel *>()) {
        if (label->isVisible())
            expectFitsOrElided(label, label->contentsRect().width(),
                               where + " " + label->objectName().toStdString());
    }
    // Buttons are measured against their whole width, labels against their contents rectangle.
    for (const auto *button : root->findChildren<ElidingButton *>()) {
        if (button->isVisible())
            expectFitsOrElided(button, button->width(),
                               where + " " + button->objectName().toStdString());
    }
}

// Inside the window and apart from each other.
void expectApart(const std::vector<const QWidget *> &widgets, const QWidget *window,
                 const std::string &where) {
    // Frames accepted so far. Each new one is compared with these only, so every pair is looked at
    // once: four visible widgets make six comparisons.
    std::vector<std::pair<std::string, QRect>> frames;
    for (const QWidget *widget : widgets) {
        // Hidden widgets may share a place with visible ones, as the views use the same window.
        if (!widget->isVisible())
            continue;
        // The class name still tells something about a widget that has no object name.
        const std::string name =
            widget->objectName().toStdString() + " " + widget->metaObject()->className();
        const QRect frame = frameIn(widget, window);
        EXPECT_TRUE(window->rect().contains(frame)) << where << ": " << name << " leaves it";
        for (const auto &[other, otherFrame] : frames) {
            // QRect works in whole pixels, so frames that merely touch, such as columns 0 to 9 and
            // 10 to 19, do not intersect.
            EXPECT_FALSE(frame.intersects(otherFrame))
                << where << ": " << name << " overlaps " << other;
        }
        // Added after the loop, or the frame would be found to overlap itself.
        frames.emplace_back(name, frame);
    }
}

// Wrapped labels: their height holds every line at their width.
void expectWrappedLabelsWhole(const QWidget *root, const std::string &where) {
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisible() && label->wordWrap() && !label->text().isEmpty()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << where << " " << label->objectName().toStdString();
        }
    }
}

// The agreement line: its lines inside its height, the last with an ellipsis when it could
// not show everything, and every line starting at the edge its language reads from.
void expectAgreementLineTidy(const HyperlinkTextField *field, bool rightToLeft,
                             const std::string &where) {
    const auto document = field->textView();
    const QTextBlock last = document->lastBlock();
    const QTextLine lastLine = last.layout()->lineAt(last.layout()->lineCount() - 1);
    const qreal bottom = last.layout()->position().y() + lastLine.y() + lastLine.height();
    EXPECT_LE(bottom, field->titleRect().height() + 0.5) << where;
    if (field->isElided())
        EXPECT_TRUE(document->toPlainText().endsWith(u'\u2026')) << where;
    else
        EXPECT_EQ(document->toPlainText(), field->stringValue()) << where;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QRectF line = block.layout()->lineAt(i).naturalTextRect();
            if (rightToLeft)
                EXPECT_GE(line.right(), field->titleRect().width() - 1.0) << where << " line " << i;
            else
                EXPECT_LE(line.left(), 1.0) << where << " line " << i;
        }
    }
}

// A sheet as the user sees it: over the dimmed window, centred.
QPixmap onWindow(QWidget *window, QWidget *sheet) {
    QPixmap shot = window->grab();
    QPainter painter(&shot);
    painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
    const QPixmap panel = sheet->grab();
    // In the window's own units, whatever the screen's density.
    const QSizeF room = shot.deviceIndependentSize() - panel.deviceIndependentSize();
    painter.drawPixmap(QPointF(room.width() / 2, room.height() / 2), panel);
    return shot;
}

// The assertion returns from this helper only; the calling test is marked failed but goes on with
// its next view.
void save(const QPixmap &shot, const std::string &name) {
    ASSERT_TRUE(shot.save(QString::fromStdString(screenshotPath(name))));
}

TEST_P(EveryLanguage, MainWindowViews) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    EXPECT_EQ(d.btnInstall->text().isRightToLeft(), GetParam().rightToLeft);
    d.m_desDMGDirPath = "/tmp/hoist downloads";
    // Where a loaded carousel shows its five indicators.
    for (QPushButton *indicator :
         {d.btnIndicator1, d.btnIndicator2, d.btnIndicator3, d.btnIndicator4, d.btnIndicator5})
        indicator->show();
    const std::vector<const QWidget *> outlets{
        d.TextTitle,     d.imgCycleScrollView, d.btnIndicator1, d.btnIndicator2,
        d.btnIndicator3, d.btnIndicator4,      d.btnIndicator5, d.ProgressDownloading,
        d.textDownload,  d.TextInfo,           d.btnInstall};
    struct View {
        const char *name;
        std::function<void()> show;
    } views[] = {
        {"download_view",
         [&] {
             d.displayViewController();
             d.ProgressDownloading->setValue(40);
         }},
        {"start_view", [&] { d.updateInitUI(); }},
        {"result_view_download_failed",
         [&] {
             d.m_nFinishedResult = -1006;
             d.updateUI();
         }},
        {"result_view_install_failed",
         [&] {
             d.m_nFinishedResult = -3003;
             d.updateUI();
         }},
    };
    for (const View &view : views) {
        view.show();
        QApplication::processEvents();
        const std::string where = shotName(view.name);
        expectApart(outlets, d.window, where);
        expectOneLineTextsTidy(d.window, where);
        if (d.TextInfo->isVisible())
            expectAgreementLineTidy(d.TextInfo, GetParam().rightToLeft, where);
        save(d.window->grab(), where);
    }
}

// The whole window mirrors for Arabic: the bar's filled part (40 %) lies at its reading
// start, the right for Arabic.
TEST_P(EveryLanguage, MainWindowMirrorsForRightToLeft) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    const Qt::LayoutDirection expected = GetParam().rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
    EXPECT_EQ(d.window->layoutDirection(), expected);
    EXPECT_EQ(d.ProgressDownloading->layoutDirection(), expected);
    d.displayViewController();
    d.ProgressDownloading->setValue(40);
    QApplication::processEvents();
    const QImage bar = d.ProgressDownloading->grab().toImage();
    const int y = bar.height() / 2;
    const int nearLeft = bar.width() / 10, nearRight = bar.width() - bar.width() / 10;
    const int leftAlpha = bar.pixelColor(nearLeft, y).alpha();
    const int rightAlpha = bar.pixelColor(nearRight, y).alpha();
    if (GetParam().rightToLeft)
        EXPECT_GT(rightAlpha, leftAlpha + 100) << "the fill starts at the right";
    else
        EXPECT_GT(leftAlpha, rightAlpha + 100) << "the fill starts at the left";
}

// At any density the window's pictures are drawn at that density: the background art, the
// indicator dots and the alert's symbol carry as many pixels as the screen shows.
TEST_P(EveryLanguage, PicturesAtTheScreensDensity) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    const qreal density = d.window->devicePixelRatioF();
    EXPECT_EQ(d.InstallBg->pixmap().devicePixelRatio(), density);
    EXPECT_EQ(d.InstallBg->pixmap().width(), qRound(d.InstallBg->width() * density));
    d.dealCycleImgChanged();
    const QPixmap dot = d.btnIndicator3->icon().pixmap(d.btnIndicator3->iconSize(), density);
    EXPECT_EQ(dot.width(), qRound(d.btnIndicator3->iconSize().width() * density));
    auto &center = platform::ui::AlertCenter::shared();
    const int id = center.beginSheet(d.window, quitConfirmationAlert(), [](int) {});
    auto *symbol = center.panel(id)->findChild<QLabel *>("alertSymbol");
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->pixmap().devicePixelRatio(), symbol->devicePixelRatioF());
    EXPECT_EQ(symbol->pixmap().width(), qRound(symbol->width() * symbol->devicePixelRatioF()));
    center.answer(id, platform::ui::kAlertFirstButtonReturn + 1);
}

TEST_P(EveryLanguage, Alerts) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    d.updateInitUI();
    // The centre is shared by the whole process, so an alert left open here would still be pending
    // in later tests.
    auto &center = platform::ui::AlertCenter::shared();
    const struct {
        const char *name;
        platform::ui::AlertContent content;
    } alerts[] = {
        {"alert_quit_confirmation", quitConfirmationAlert()},
        {"alert_product_running", productRunningAlert(d.dictRead)},
        {"alert_second_instance", secondInstanceAlert()},
    };
    for (const auto &alert : alerts) {
        const std::string where = shotName(alert.name);
        // The answer is ignored, as only the look of the panel matters here.
        const int id = center.beginSheet(d.window, alert.content, [](int) {});
        auto *panel = qobject_cast<AlertPanel *>(center.panel(id));
        ASSERT_NE(panel, nullptr) << where;
        QApplication::processEvents();
        EXPECT_GE(panel->width(), AlertPanel::kWidth) << where;
        EXPECT_LE(panel->width(), AlertPanel::kMaxWidth) << where;
        EXPECT_EQ(panel->layoutDirection(),
                  GetParam().rightToLeft ? Qt::RightToLeft : Qt::LeftToRight)
            << where;
        std::vector<const QWidget *> parts;
        for (const QWidget *child : panel->findChildren<QWidget *>()) {
            // Only labels and buttons are compared. A plain container would overlap the very
            // widgets it holds.
            if (qobject_cast<const QLabel *>(child) || qobject_cast<const QPushButton *>(child))
                parts.push_back(child);
        }
        expectApart(parts, panel, where);
        expectOneLineTextsTidy(panel, where);
        expectWrappedLabelsWhole(panel, where);
        // The two-line limit holds for English alone; Arabic and the long texts may take more
        // lines.
        if (std::string(GetParam().code) == "en") {
            // The English sentences take a line or two, not a narrow column.
            for (const QLabel *label : panel->findChildren<QLabel *>()) {
                if (label->wordWrap()) {
                    // Two line spacings and two pixels to spare: with a spacing of 17 the label
                    // may be 36 high.
                    EXPECT_LE(label->height(), 2 * label->fontMetrics().lineSpacing() + 2)
                        << where << " " << label->text().toStdString();
                }
            }
        }
        // Taken before the answer, while the panel is still open.
        save(onWindow(d.window, panel), where);
        // Answering closes this alert, so the next one starts with no other pending.
        center.answer(id, platform::ui::kAlertFirstButtonReturn);
    }
    EXPECT_TRUE(center.pending().empty());
}

TEST_P(EveryLanguage, ReinstallDialog) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    ReInstallWindowController dialog(d.window);
    ASSERT_NE(dialog.window(), nullptr);
    // Both colours come from the installer's configuration and are handed over before
    // applyTextColor puts them to use.
    dialog.changeTitleTextColor(d.dictRead.text("ReInstallTitleColor"));
    dialog.changeInfoTextColor(d.dictRead.text("ReInstallInfoColor"));
    dialog.applyTextColor();
    // Shown before measuring, since the helpers skip invisible widgets and would pass a hidden
    // dialog without checking anything.
    dialog.window()->show();
    QApplication::processEvents();
    const std::string where = shotName("reinstall_dialog");
    // The dialog is drawn centred over the main window and must not stick out at its sides.
    EXPECT_LE(dialog.window()->width(), d.window->width()) << where;
    EXPECT_EQ(dialog.window()->layoutDirection(),
              GetParam().rightToLeft ? Qt::RightToLeft : Qt::LeftToRight)
        << where;
    // All three buttons are listed, and those not visible are skipped, so the check fits whichever
    // the dialog shows.
    expectApart(
        {dialog.TextTitle, dialog.TextInfo, dialog.btnClose, dialog.btnStart, dialog.btnInstall},
        dialog.window(), where);
    expectOneLineTextsTidy(dialog.window(), where);
    expectWrappedLabelsWhole(dialog.window(), where);
    save(onWindow(d.window, dialog.window()), where);
    dialog.window()->hide();
}

// The suffix is the row's name, as in Layout/EveryLanguage.Alerts/long, and matches the start of
// that run's screenshot names.
INSTANTIATE_TEST_SUITE_P(Layout, EveryLanguage, ::testing::ValuesIn(kLanguages),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
}  // namespace hoist::test
