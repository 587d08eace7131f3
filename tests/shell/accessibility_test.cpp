// The window as assistive technology and the keyboard meet it, in process: the accessible
// interfaces of the window, the bar, the agreement line, the result message, the alerts and
// the reinstall dialog (names, roles, text and links), the Tab order, Return and Escape, and
// the focus ring. The same tree is walked over the AT-SPI bus by tests/accessibility.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "installer/pipeline/reinstall_window_controller.h"
#include "installer/shell/alert_texts.h"
#include "installer/widgets/hyperlink_text_field.h"
#include "platform/ui/alert_panel.h"
#include "platform/ui/alerts.h"
#include "platform/ui/focus_ring.h"
#include "tests/shell/shell_fixtures.h"

namespace hoist::test {
namespace {

QAccessibleInterface *accessible(QObject *object) {
    return QAccessible::queryAccessibleInterface(object);
}

struct ExpectedLink {
    std::string name, url;
};

// The field as a screen reader reads it: its whole text through the text interface and one
// link child per link, each pressed to open.
void expectTextWithLinks(AppDelegate &d, RecordingWorkspace &workspace, QAccessible::Role role,
                         const std::vector<ExpectedLink> &links, const std::string &where) {
    QAccessibleInterface *field = accessible(d.TextInfo);
    ASSERT_NE(field, nullptr) << where;
    EXPECT_EQ(field->role(), role) << where;
    EXPECT_EQ(field->text(QAccessible::Name), d.TextInfo->stringValue()) << where;
    QAccessibleTextInterface *text = field->textInterface();
    ASSERT_NE(text, nullptr) << where;
    EXPECT_EQ(text->text(0, text->characterCount()), d.TextInfo->stringValue()) << where;
    ASSERT_EQ(field->childCount(), static_cast<int>(links.size())) << where;
    for (int i = 0; i < field->childCount(); ++i) {
        QAccessibleInterface *link = field->child(i);
        ASSERT_NE(link, nullptr) << where << " link " << i;
        EXPECT_EQ(link->role(), QAccessible::Link) << where;
        EXPECT_EQ(link->text(QAccessible::Name).toStdString(), links[i].name) << where;
        EXPECT_EQ(link->text(QAccessible::Description).toStdString(), links[i].url) << where;
        EXPECT_EQ(link->parent(), field) << where;
        EXPECT_EQ(field->indexOfChild(link), i) << where;
        EXPECT_TRUE(link->state().focusable) << where;
        ASSERT_NE(link->actionInterface(), nullptr) << where;
        workspace.openedURLs.clear();
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(workspace.openedURLs, std::vector<std::string>{links[i].url}) << where;
    }
}

TEST(ShellAccessibility, WindowBarAgreementLineAndResultMessage) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    EXPECT_EQ(d.window->windowTitle(), "Hoist Demo Installer");
    QAccessibleInterface *window = accessible(d.window);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Hoist Demo Installer");

    QAccessibleInterface *bar = accessible(d.ProgressDownloading);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_EQ(bar->text(QAccessible::Name), "Downloading, please wait...");
    EXPECT_TRUE(bar->state().readOnly);
    // Nothing to set, so the bridge offers no Increase or Decrease.
    EXPECT_EQ(bar->valueInterface(), nullptr);
    if (QAccessibleActionInterface *actions = bar->actionInterface()) {
        EXPECT_TRUE(actions->actionNames().isEmpty());
    }
    d.changeDownloadingValue(42.7);
    EXPECT_EQ(bar->text(QAccessible::Description), "42%");
    // The bar is named by the status line whatever it says next.
    const QString status = d.textDownload->text();
    d.textDownload->setText("Installing, please wait...");
    EXPECT_EQ(bar->text(QAccessible::Name), "Installing, please wait...");
    d.textDownload->setText(status);

    d.updateInitUI();
    expectTextWithLinks(d, h.workspace, QAccessible::StaticText,
                        {{"Privacy Policy", "http://127.0.0.1:1/privacy.html"},
                         {"EULA", "http://127.0.0.1:1/eula.html"}},
                        "agreement line");

    d.m_nFinishedResult = -1006;
    d.updateUI();
    const std::string archive = d.dictRead.text("inteldownloadcdn").value_or("");
    expectTextWithLinks(d, h.workspace, QAccessible::AlertMessage,
                        {{"Click to visit the browser to download and install.", archive}},
                        "result message");
    EXPECT_TRUE(
        accessible(d.TextInfo)->text(QAccessible::Name).startsWith("Download faild(-1006)"));

    // The next agreement line is text again, with its own links.
    d.updateInitUI();
    d.TextInfo->setAnnouncement(false);
    EXPECT_EQ(accessible(d.TextInfo)->role(), QAccessible::StaticText);
}

TEST(ShellAccessibility, AlertsAndTheReinstallDialogAreNamedAlerts) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    auto &center = platform::ui::AlertCenter::shared();
    for (const platform::ui::AlertContent &content :
         {quitConfirmationAlert(), productRunningAlert(d.dictRead), secondInstanceAlert()}) {
        const int id = center.beginSheet(d.window, content, [](int) {});
        QAccessibleInterface *alert = accessible(center.panel(id));
        ASSERT_NE(alert, nullptr) << content.name;
        EXPECT_EQ(alert->role(), QAccessible::AlertMessage) << content.name;
        EXPECT_EQ(alert->text(QAccessible::Name), content.message) << content.name;
        EXPECT_EQ(alert->text(QAccessible::Description), content.informativeText) << content.name;
        center.answer(id, platform::ui::kAlertFirstButtonReturn + 1);
    }
    ReInstallWindowController dialog(d.window);
    ASSERT_NE(dialog.window(), nullptr);
    dialog.applyTextColor();
    QAccessibleInterface *reinstall = accessible(dialog.window());
    ASSERT_NE(reinstall, nullptr);
    EXPECT_EQ(reinstall->role(), QAccessible::AlertMessage);
    EXPECT_EQ(reinstall->text(QAccessible::Name),
              "You have already installed Hoist Demo locally. You can reinstall or start the "
              "program.");
}

// Real key events on the active window: Tab walks the two links and then Install, and
// nothing else (the carousel and the dots are no stops); Return opens the focused link,
// presses the focused button, and presses Install when nothing has the focus.
TEST(ShellKeyboard, TabOrderReturnAndTheFocusRing) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    d.updateInitUI();
    d.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.window));
    d.window->setFocus();
    struct Stop {
        QWidget *widget;
        int link;
    };
    std::vector<Stop> stops;
    for (int press = 0; press < 6; ++press) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d.window,
                        Qt::Key_Tab);
        stops.push_back({QApplication::focusWidget(), d.TextInfo->focusedLink()});
    }
    const std::vector<std::pair<QWidget *, int>> expected = {
        {d.TextInfo, 0}, {d.TextInfo, 1}, {d.btnInstall, -1},
        {d.TextInfo, 0}, {d.TextInfo, 1}, {d.btnInstall, -1}};
    ASSERT_EQ(stops.size(), expected.size());
    for (size_t i = 0; i < stops.size(); ++i) {
        EXPECT_EQ(stops[i].widget, expected[i].first) << "Tab " << i + 1;
        EXPECT_EQ(stops[i].link, expected[i].second) << "Tab " << i + 1;
    }
    QTest::keyClick(d.btnInstall, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), d.TextInfo);
    EXPECT_EQ(d.TextInfo->focusedLink(), 1);

    // The ring: 2 pixels of the ring colour around the focused link, none without focus.
    auto ringPixels = [&] {
        const QImage shot = d.TextInfo->grab().toImage();
        int count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                count += shot.pixelColor(x, y) == platform::ui::focusRingColor();
        return count;
    };
    const QRectF link = d.TextInfo->links()[1].bounds;
    EXPECT_GE(ringPixels(), static_cast<int>(2 * link.width()));

    h.workspace.openedURLs.clear();
    QTest::keyClick(d.TextInfo, Qt::Key_Return);
    EXPECT_EQ(h.workspace.openedURLs, std::vector<std::string>{"http://127.0.0.1:1/eula.html"});

    d.window->setFocus();  // nothing of the view focused
    EXPECT_EQ(ringPixels(), 0);
    ASSERT_TRUE(d.m_bCanDrectExit);
    QTest::keyClick(d.window, Qt::Key_Return);
    EXPECT_FALSE(d.m_bCanDrectExit);  // the Install button started a run
}

TEST(ShellKeyboard, ReturnOnTheFocusedInstallButtonPressesIt) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    d.m_nFinishedResult = 7;
    d.updateUI();
    d.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.window));
    d.btnInstall->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(d.m_bCanDrectExit);
    QTest::keyClick(d.btnInstall, Qt::Key_Return);
    EXPECT_FALSE(d.m_bCanDrectExit);  // a new run began
}

// The quit confirmation opens on "No": Return and Escape both keep the installation going;
// only Tab to "Yes" and Return ends it.
TEST(ShellKeyboard, QuitConfirmationDefaultsToKeepInstalling) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    auto &center = platform::ui::AlertCenter::shared();
    d.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.window));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        ASSERT_FALSE(d.m_bCanDrectExit);
        d.applicationShouldTerminate();
        ASSERT_EQ(center.pending().size(), 1u);
        auto *panel =
            qobject_cast<platform::ui::AlertPanel *>(center.panel(center.pending()[0].id));
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        EXPECT_EQ(panel->focusWidget(), panel->buttons()[1]) << "No has the focus";
        EXPECT_TRUE(panel->buttons()[1]->isDefault());
        QTest::keyClick(panel->focusWidget(), key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return center.pending().empty(); }, 5000));
        EXPECT_TRUE(h.exitStatuses.empty()) << "key " << key;
    }
    d.applicationShouldTerminate();
    ASSERT_EQ(center.pending().size(), 1u);
    auto *panel = qobject_cast<platform::ui::AlertPanel *>(center.panel(center.pending()[0].id));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QTest::keyClick(panel->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(panel->focusWidget(), panel->buttons()[0]);
    QTest::keyClick(panel->focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !h.exitStatuses.empty(); }, 5000));
}

}  // namespace
}  // namespace hoist::test
