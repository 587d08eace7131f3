// The quit request, the second-instance guard and the reopen, answered through the alerts'
// identifiers.
#include <gtest/gtest.h>
#include <QCloseEvent>
#include <QTest>

#include "platform/core/bundle.h"
#include "platform/ui/alerts.h"
#include "tests/shell/shell_fixtures.h"

namespace hoist::test {
namespace {

const platform::ui::PendingAlert *onlyAlert() {
    static std::vector<platform::ui::PendingAlert> pending;
    pending = platform::ui::AlertCenter::shared().pending();
    return pending.size() == 1 ? &pending[0] : nullptr;
}

TEST(ShellQuit, WithoutConfirmationTheProcessEndsAfterQuitAndOneSecond) {
    ShellHarness h;
    h.launch();
    h.delegate().updateInitUI();  // the start view needs no confirmation
    h.clearRecord();
    h.delegate().applicationShouldTerminate();
    EXPECT_EQ(h.exitStatuses, std::vector<int>{0});
    EXPECT_EQ(h.pauses, std::vector<double>{1.0});
    const auto record = readRecord(h.recordPath());
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0][2], "quit_1st");
    EXPECT_EQ(record[1][0], "close");  // the library is closed before the exit
    EXPECT_EQ(onlyAlert(), nullptr);
}

TEST(ShellQuit, DuringTheDownloadTheUserIsAskedAndNoKeepsRunning) {
    ShellHarness h;
    h.launch();  // the download view: m_bCanDrectExit is NO
    auto &alerts = platform::ui::AlertCenter::shared();

    h.delegate().window->close();  // the close button is the quit request
    const auto *alert = onlyAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->content.name, "quitConfirmation");
    EXPECT_EQ(alert->content.message, "Installation in progress");
    EXPECT_EQ(alert->content.informativeText, "Are you sure to exit the installation?");
    alerts.answer(alert->id, 1001);  // No
    EXPECT_TRUE(h.exitStatuses.empty());
    EXPECT_TRUE(h.delegate().window->isVisible());

    h.delegate().window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.delegate().window));
    QTest::keyClick(h.delegate().window, Qt::Key_Q, Qt::ControlModifier);  // Ctrl+Q
    alert = onlyAlert();
    ASSERT_NE(alert, nullptr);
    alerts.answer(alert->id, 1000);  // Yes
    EXPECT_EQ(h.exitStatuses, std::vector<int>{0});
}

// The other copy's run owns the support folder: this one starts nothing (no log, no remote
// configuration or run, no carousel, no window) and only waits for its alert.
TEST(ShellSingleInstance, AnotherCopyElsewhereIsBroughtForwardAndThisOneEnds) {
    ShellHarness h;
    const std::string own = platform::Bundle::main()->path();
    h.running.running = {{100, "/opt/elsewhere/hoist.app"}, {getpid(), own}};
    h.launch();
    EXPECT_FALSE(h.delegate().window->isVisible());
    EXPECT_TRUE(h.redirectedLogs.empty());
    EXPECT_EQ(h.detachedThreads, 0);
    EXPECT_EQ(h.actions().back(), "launch_1st") << "nothing after the launch event";
    const auto *alert = onlyAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->content.name, "secondInstance");
    EXPECT_EQ(alert->content.message,
              "The program is being installed. Please do not start it again.");
    EXPECT_EQ(alert->content.informativeText, "Click \"OK\" to check the progress.");
    EXPECT_EQ(alert->content.buttons, QStringList{"OK"});
    EXPECT_TRUE(h.workspace.openedBundles.empty());

    platform::ui::AlertCenter::shared().answer(alert->id, 1000);
    EXPECT_EQ(h.workspace.openedBundles, std::vector<std::string>{"/opt/elsewhere/hoist.app"});
    EXPECT_EQ(h.exitStatuses, std::vector<int>{0});
}

TEST(ShellSingleInstance, CopiesFromTheSamePathAreNotToldApart) {
    ShellHarness h;
    const std::string own = platform::Bundle::main()->path();
    h.running.running = {{100, own}, {getpid(), own}};
    h.launch();
    EXPECT_EQ(onlyAlert(), nullptr);
}

TEST(ShellReopen, AHiddenWindowIsShownAgain) {
    ShellHarness h;
    h.launch();
    QWidget *window = h.delegate().window;
    window->hide();
    EXPECT_TRUE(h.delegate().applicationShouldHandleReopen(false));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(h.delegate().applicationShouldHandleReopen(true));
    window->hide();
    h.delegate().handleFrontRequest();  // what another copy's open asks for
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace hoist::test
