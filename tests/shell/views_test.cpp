// The window's views, their messages, styled text from HTML and the N-key test cycle, on the
// real interface file offscreen.
#include <gtest/gtest.h>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "installer/shell/install_result.h"
#include "installer/widgets/hyperlink_text_field.h"
#include "platform/core/bundle.h"
#include "platform/ui/alerts.h"
#include "tests/shell/shell_fixtures.h"

namespace hoist::test {
namespace {

struct Visibility {
    bool bar, status, info, button;
};

Visibility visibility(AppDelegate &d) {
    // isVisible() is true only when the parents are shown as well, so these values say something
    // about a view only after launch() has opened the window.
    return {d.ProgressDownloading->isVisible(), d.textDownload->isVisible(),
            d.TextInfo->isVisible(), d.btnInstall->isVisible()};
}

void expectVisibility(AppDelegate &d, Visibility expected, const char *view) {
    const Visibility got = visibility(d);
    // These checks do not stop at the first failure, so one run reports every widget that is
    // wrong, with the name of the view.
    EXPECT_EQ(got.bar, expected.bar) << view;
    EXPECT_EQ(got.status, expected.status) << view;
    EXPECT_EQ(got.info, expected.info) << view;
    EXPECT_EQ(got.button, expected.button) << view;
}

void saveScreenshot(AppDelegate &d, const std::string &name) {
    // Handles waiting layout and paint events first, so the picture shows the state the test has
    // just set.
    QApplication::processEvents();
    ASSERT_TRUE(d.window->grab().save(QString::fromStdString(screenshotPath(name))));
}

TEST(ShellViews, LaunchShowsTheDownloadViewWithTextsAndColours) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    EXPECT_TRUE(d.window->isVisible());
    expectVisibility(d, {true, true, false, false}, "download view after launch");
    EXPECT_FALSE(d.m_bCanDrectExit);
    EXPECT_EQ(d.TextTitle->text(), "Hoist Demo");  // no translation: the product name
    EXPECT_EQ(d.TextTitle->palette().color(QPalette::WindowText), QColor(29, 29, 31));
    EXPECT_EQ(d.textDownload->text(), "Downloading, please wait...");
    EXPECT_EQ(d.textDownload->palette().color(QPalette::WindowText), QColor(102, 102, 102));
    EXPECT_EQ(d.btnInstall->palette().color(QPalette::ButtonText), QColor(Qt::white));
    EXPECT_EQ(d.ProgressDownloading->minimum(), 0);
    EXPECT_EQ(d.ProgressDownloading->maximum(), 100);
    EXPECT_FALSE(d.window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The fake counts the request and drops the thread's function, so none of that work runs
    // during the test.
    EXPECT_EQ(h.detachedThreads, 1);  // the web-configuration thread
    ASSERT_EQ(h.redirectedLogs.size(), 1u);
    // The harness set XDG_DATA_HOME to the "data" folder of its temporary home, and the log path
    // is expected below it.
    EXPECT_EQ(h.redirectedLogs[0], h.home.path() + "/data/hoist/onlineInstall.log");
    saveScreenshot(d, "download_view");
}

TEST(ShellViews, VisibilityTableOfTheThreeViews) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    d.updateInitUI();
    expectVisibility(d, {false, false, true, true}, "start view");
    EXPECT_TRUE(d.m_bCanDrectExit);
    saveScreenshot(d, "start_view");

    // The start view left this flag true. Clearing it by hand makes the later check prove that
    // updateUI() sets it.
    d.m_bCanDrectExit = false;
    d.m_nFinishedResult = -1006;
    d.updateUI();
    expectVisibility(d, {false, false, true, true}, "result view");
    EXPECT_TRUE(d.m_bCanDrectExit);
    // The expected caption is looked up in the same bundle, so the test follows the translation
    // and does not fix the wording.
    EXPECT_EQ(d.btnInstall->text().toStdString(),
              localizedText(platform::Bundle::main(), "ReInstall"));
    EXPECT_EQ(d.btnInstall->palette().color(QPalette::ButtonText), QColor(Qt::white));
    saveScreenshot(d, "result_view_download_failed");

    // Cleared again so that the last check can tell whether the download view raises the flag.
    d.m_bCanDrectExit = false;
    d.displayViewController();
    expectVisibility(d, {true, true, false, false}, "download view");
    EXPECT_FALSE(d.m_bCanDrectExit);  // unchanged by the download view
}

TEST(ShellViews, ResultMessagesByCode) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    d.m_desDMGDirPath = "/tmp/hoist downloads";
    // The code decides both the sentence and the link. -3002, -3003 and -3004 ask for a manual
    // install and link to the download folder, whose space becomes %20 in the address. The other
    // codes here, among them -1006 and 28 from outside the -3000 range, send the user to the
    // archive's address.
    const std::string archive = "http://127.0.0.1:1/cdn/HoistDemo.zip";
    const std::string folder = "file:///tmp/hoist%20downloads";
    struct Case {
        int32_t code;
        std::string text, link;
    } cases[] = {
        {-3001, "Download faild(-3001). Click to visit the browser to download and install.",
         archive},
        {-3002, "Installation failed(-3002)! Please try to install manually.", folder},
        {-3003, "Installation failed(-3003)! Please try to install manually.", folder},
        {-3004, "Installation failed(-3004)! Please try to install manually.", folder},
        {-3006, "Download faild(-3006). Click to visit the browser to download and install.",
         archive},
        {-1006, "Download faild(-1006). Click to visit the browser to download and install.",
         archive},
        {28, "Download faild(28). Click to visit the browser to download and install.", archive},
    };
    for (const Case &c : cases) {
        d.m_nFinishedResult = c.code;
        d.updateUI();
        EXPECT_EQ(d.TextInfo->stringValue().toStdString(), c.text) << c.code;
        const auto links = d.TextInfo->hyperlinkInfos();
        // The links are optional, so a message without one stops the test here, before front() is
        // read.
        ASSERT_TRUE(links.has_value()) << c.code;
        EXPECT_EQ(links->front().url.toStdString(), c.link) << c.code;
        if (c.code == -3003)
            saveScreenshot(d, "result_view_install_failed");
    }
}

TEST(ShellViews, InstallerResultCodesKeepTheirValuesAndTexts) {
    // Pins the number behind each name. The numbers are visible outside the code, since
    // resultLabel() turns them into text and the messages show them in brackets.
    const std::pair<InstallResult, int32_t> values[] = {
        {kArchiveReady, -2000},       {kProductRunning, -2001},    {kDigestMismatch, -3001},
        {kUnpackFailed, -3002},       {kOldCopyNotRemoved, -3003}, {kShellMissing, -3004},
        {kAdminRemovalFailed, -3006}, {kAdminUnpackFailed, -3007}};
    for (const auto &[code, value] : values) {
        EXPECT_EQ(static_cast<int32_t>(code), value);
        ASSERT_NE(install_result_text(code), nullptr) << value;
        EXPECT_GT(std::string(install_result_text(code)).size(), 10u) << value;
        EXPECT_EQ(resultLabel(code), std::to_string(value));
    }
    // A code added to the table of meanings without a row here makes the sizes differ, so the new
    // value cannot go unchecked.
    EXPECT_EQ(std::size(kInstallResultMeanings), std::size(values));
    // Null is the answer for a number without a meaning. -3005 lies between known codes but is not
    // one of them, and -1006 and 28 reach the result view without being installer codes.
    for (int32_t other : {0, -3005, -1006, 28})
        EXPECT_EQ(install_result_text(other), nullptr) << other;
}

TEST(ShellViews, HtmlRunsTakeTheSystemFontAndKeepColourAndLinks) {
    // Fonts and text documents need an application object, and this test makes no harness that
    // would create it.
    application();
    const QString html = QStringLiteral(
        "<span style=\"font-family:'.AppleSystemUIFont'; color:#666666; font-size:14px;\">"
        "Read the <a href=\"http://127.0.0.1:1/p\">Privacy Policy</a>.");
    const QTextDocumentFragment styled = AppDelegate::stringFromHTML(html, nullptr);
    QTextDocument document;
    QTextCursor(&document).insertFragment(styled);
    EXPECT_EQ(document.toPlainText(), "Read the Privacy Policy.");
    const QString systemFamily = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    int runs = 0;
    bool sawLink = false;
    // Walks the runs of the first paragraph, where a run is a stretch of text with one format. The
    // words before the link, the link and the full stop after it are separate runs.
    for (auto it = document.begin().begin(); !it.atEnd(); ++it, ++runs) {
        const QTextCharFormat format = it.fragment().charFormat();
        // value(0) gives an empty string for an empty list, so a run without a font family fails
        // the comparison and does not read past the end.
        EXPECT_EQ(format.fontFamilies().toStringList().value(0), systemFamily);
        EXPECT_EQ(format.intProperty(QTextFormat::FontPixelSize), 14);
        // Only plain runs are held to the grey of the span; a link is checked for its address
        // instead.
        if (format.isAnchor()) {
            sawLink = true;
            EXPECT_EQ(format.anchorHref(), "http://127.0.0.1:1/p");
        } else {
            EXPECT_EQ(format.foreground().color(), QColor(0x66, 0x66, 0x66));
        }
    }
    // The checks inside the loop would all pass on an empty document, so the number of runs and
    // the link are confirmed afterwards.
    EXPECT_GE(runs, 2);
    EXPECT_TRUE(sawLink);
}

TEST(ShellViews, AgreementLineLinksPrivacyThenEula) {
    ShellHarness h;
    h.launch();
    // The line is filled in during launch, although the download view keeps it hidden, so its
    // links can be read without changing the view.
    const auto links = h.delegate().TextInfo->hyperlinkInfos();
    ASSERT_TRUE(links.has_value());
    EXPECT_EQ(links->front().url, "http://127.0.0.1:1/privacy.html");
    EXPECT_EQ(links->back().url, "http://127.0.0.1:1/eula.html");
    EXPECT_EQ(h.delegate().TextInfo->stringValue(),
              "By clicking \"Install\",you agree to the Privacy Policy and EULA.");
    // A click on the second link opens it through the controller's workspace.
    QTest::mouseClick(h.delegate().TextInfo, Qt::LeftButton, {},
                      links->back().rect.center().toPoint());
    // The recording workspace stores the address and reports success, so no browser opens. Exactly
    // one entry means the click hit the second link and was handled once.
    EXPECT_EQ(h.workspace.openedURLs, std::vector<std::string>{"http://127.0.0.1:1/eula.html"});
}

// Where the keyboard delivers a key now: the widget with the focus (in an open alert while one
// is open), else the active modal widget, else the main window.
QWidget *keyTarget(AppDelegate &d) {
    // Opening an alert or hiding a widget can change the focus through events that are still
    // waiting, so they are handled before the focus is read.
    QApplication::processEvents();
    if (QWidget *focus = QApplication::focusWidget())
        return focus;
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return d.window;
}

// The N key goes through the application's own key routing: to the focused widget, from
// which an unhandled key travels to its parents, or straight to the active modal widget. Any
// modifiers may be held; an open alert does not stop it; each press is one step.
TEST(ShellViews, NKeyCyclesThroughTheViewsOverSixPresses) {
    ShellHarness h;
    h.launch();
    AppDelegate &d = h.delegate();
    // Gives the result view of the second press a known code to show.
    d.m_nFinishedResult = -3001;
    auto &alerts = platform::ui::AlertCenter::shared();
    d.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.window));

    // The download view hides the button, and a hidden widget cannot hold the focus, so the start
    // view has to come first.
    d.updateInitUI();
    d.btnInstall->setFocus();  // a button leaves the letter to its parents
    ASSERT_EQ(keyTarget(d), d.btnInstall);
    // The view must stay as it is and the step must not advance: the N that follows still has to
    // act as step 0.
    QTest::keyClick(keyTarget(d), Qt::Key_M);  // another key does nothing
    expectVisibility(d, {false, false, true, true}, "M");
    QTest::keyClick(keyTarget(d), Qt::Key_N);  // step 0: download view
    expectVisibility(d, {true, true, false, false}, "press 1");
    // The download view has just hidden the button that had the focus, so this press is given to
    // the window itself.
    QTest::keyClick(d.window, Qt::Key_N, Qt::ShiftModifier);  // step 1: result view
    expectVisibility(d, {false, false, true, true}, "press 2 (Shift)");
    EXPECT_TRUE(d.TextInfo->stringValue().contains("-3001"));
    QTest::keyClick(keyTarget(d), Qt::Key_N, Qt::ControlModifier);  // step 2: running alert
    // Stops the test if the alert is missing, because the next lines read the first entry.
    ASSERT_EQ(alerts.pending().size(), 1u);
    EXPECT_EQ(alerts.pending()[0].content.name, "productRunning");
    EXPECT_EQ(alerts.pending()[0].content.informativeText,
              "Please exit the running Hoist Demo and click Retry to complete the installation");

    // With the alert open the key goes to it, and still counts.
    QDialog *running = alerts.panel(alerts.pending()[0].id);
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(running));
    QWidget *inAlert = keyTarget(d);
    // The focus may be on the dialog itself or on a widget inside it; both mean that the alert
    // receives the key.
    EXPECT_TRUE(inAlert == running || running->isAncestorOf(inAlert));
    QTest::keyClick(inAlert, Qt::Key_N, Qt::AltModifier);  // step 3: the quit confirmation
    // The first alert stays open beneath the second, so the quit confirmation is entry 1 and the
    // running alert is still entry 0.
    ASSERT_EQ(alerts.pending().size(), 2u);
    EXPECT_EQ(alerts.pending()[1].content.name, "quitConfirmation");
    EXPECT_EQ(alerts.pending()[1].content.buttons, QStringList({"Yes", "No"}));

    QWidget *modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    // The fifth press is built by hand and sent straight to the modal widget with two modifiers
    // held. Steps 0 to 3 are used up by now, so it must add no third alert and must set the
    // counter back to 0.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_N, Qt::MetaModifier | Qt::ShiftModifier, "N");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_N, Qt::MetaModifier | Qt::ShiftModifier, "N");
    QApplication::sendEvent(modal, &press);  // any other step: nothing shown, back to 0
    QApplication::sendEvent(modal, &release);
    EXPECT_EQ(alerts.pending().size(), 2u);
    EXPECT_EQ(d.m_nViewChangeForTest, 0);
    for (const auto &alert : alerts.pending())
        alerts.answer(alert.id, 1000);
    // An exit request would be stored in this list by the harness and would not end the process,
    // so an empty list shows that neither answer asked to quit.
    EXPECT_TRUE(h.exitStatuses.empty());  // answers of the test alerts do nothing

    // The start view hides the progress bar and the status text, so the change made by the sixth
    // press can be seen.
    d.updateInitUI();
    QTest::keyClick(keyTarget(d), Qt::Key_N);  // step 0 again
    expectVisibility(d, {true, true, false, false}, "press 6");
}

// A shipped window (no setting turns the test views on) ignores N: a download goes on in
// its own view and nothing claims a result.
TEST(ShellViews, NKeyDoesNothingWithoutTheTestViewsSetting) {
    ShellHarness h;
    ScopedEnv off("HOIST_TEST_VIEWS", "0");
    h.launch();
    AppDelegate &d = h.delegate();
    d.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.window));
    for (int press = 0; press < 6; ++press) {
        QTest::keyClick(keyTarget(d), Qt::Key_N);
        expectVisibility(d, {true, true, false, false}, "N in the download view");
    }
    EXPECT_EQ(d.m_nViewChangeForTest, 0);
    EXPECT_TRUE(platform::ui::AlertCenter::shared().pending().empty());
    EXPECT_FALSE(d.m_bCanDrectExit);
}

TEST(ShellViews, MissingOutletFailsTheLoad) {
    ShellHarness h;
    TempDir dir;
    // The file is well-formed and has the window and the title, but no other widget that the
    // controller uses. Loading therefore gets past the parsing and has to fail on what is absent.
    const std::string ui = dir.write("broken.ui", R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>W</class><widget class="QWidget" name="window">
<widget class="QLabel" name="TextTitle"/></widget></ui>)");
    // Calls the controller directly because loadWindow() of the harness would report the expected
    // failure as a failed test.
    EXPECT_FALSE(h.delegate().loadMainInterface(QString::fromStdString(ui)));
    // A file that does not exist must give the same false result as an incomplete one.
    EXPECT_FALSE(h.delegate().loadMainInterface("/nonexistent/MainMenu.ui"));
}

}  // namespace
}  // namespace hoist::test
