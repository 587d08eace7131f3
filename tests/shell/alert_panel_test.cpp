// The platform's eliding label and button, and the alert panel: long texts end in an
// ellipsis, the panel is as wide as the window's content and mirrors for right-to-left texts,
// and Escape answers only an alert that has a single button.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "platform/ui/alert_panel.h"
#include "platform/ui/alerts.h"
#include "platform/ui/eliding_widgets.h"

namespace platform::ui {
namespace {

// The program's one application object (the other tests of the program may have made it).
QApplication &app() {
    static int argc = 1;
    static char name[] = "alert_panel_test";
    static char *argv[] = {name, nullptr};
    if (auto *existing = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return *existing;
    static auto *application = new QApplication(argc, argv);
    return *application;
}

const QString kEllipsis = QStringLiteral("\u2026");

struct LongText {
    const char *name;
    QString text;
    int width;
    bool elided;
};
const LongText kTexts[] = {
    {"short", "Install", 180, false},
    {"long title", "Hoist Demo Professional Edition for Creative Teams and Studios", 180, true},
    {"one long word", "Installationsvorbereitungsassistentenfenster", 120, true},
    {"arabic", QString::fromUtf8("إعادة تثبيت البرنامج من البداية مرة أخرى"), 120, true},
    {"arabic short", QString::fromUtf8("تثبيت"), 180, false},
};

template <class Widget>
void expectElidedAsTabled(Widget &widget, const LongText &row, int room) {
    const QString shown = widget.displayedText();
    EXPECT_EQ(widget.isElided(), row.elided) << row.name;
    EXPECT_EQ(widget.text(), row.text) << row.name;  // the widget keeps the whole text
    if (row.elided) {
        EXPECT_TRUE(shown.endsWith(kEllipsis)) << row.name;
        // The text's start; an Arabic letter before the ellipsis keeps its joined form
        // through a zero-width joiner.
        const QString start = shown.chopped(1).remove(QChar(0x200D)).trimmed();
        EXPECT_TRUE(row.text.startsWith(start)) << row.name << ": " << shown.toStdString();
    } else {
        EXPECT_EQ(shown, row.text) << row.name;
    }
    EXPECT_LE(widget.fontMetrics().horizontalAdvance(shown), room) << row.name;
}

TEST(ElidingWidgets, LongTextsEndInAnEllipsisWithinTheirWidth) {
    app();
    for (const LongText &row : kTexts) {
        ElidingLabel label;
        label.setText(row.text);
        label.resize(row.width, 30);
        expectElidedAsTabled(label, row, row.width);

        ElidingButton button(row.text);
        button.setStyleSheet("QPushButton { padding: 0 12px; }");
        button.resize(row.width, 30);
        button.ensurePolished();
        expectElidedAsTabled(button, row, row.width - 24);
    }
}

TEST(ElidingWidgets, LayoutsMayMakeThemNarrowerThanTheirText) {
    app();
    ElidingLabel label;
    label.setText(kTexts[1].text);
    EXPECT_LT(label.minimumSizeHint().width(), label.sizeHint().width());
    ElidingButton button(kTexts[1].text);
    EXPECT_LT(button.minimumSizeHint().width(), button.sizeHint().width());
    EXPECT_EQ(textDirection(kTexts[3].text), Qt::RightToLeft);
    EXPECT_EQ(textDirection(kTexts[0].text), Qt::LeftToRight);
}

AlertContent content(const char *name, QStringList buttons, QString message = "Message") {
    return {name, true, message, "Some informative text.", std::move(buttons)};
}

TEST(AlertPanelLayout, WidthOfTheWindowsContentAndHeightOfItsTexts) {
    app();
    const QString sentence = "The program is being installed. Please do not start it again.";
    AlertPanel panel(content("a", {"OK"}, sentence), nullptr);
    EXPECT_EQ(panel.width(), AlertPanel::kWidth);
    EXPECT_EQ(panel.text(), sentence);
    EXPECT_EQ(panel.property("informativeText").toString(), "Some informative text.");
    auto *message = panel.findChild<QLabel *>("alertMessage");
    ASSERT_NE(message, nullptr);
    panel.show();
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_LE(message->height(), 2 * message->fontMetrics().lineSpacing() + 2);  // two lines
    EXPECT_EQ(panel.layoutDirection(), Qt::LeftToRight);

    // A row of long buttons widens the panel up to its greatest width, then elides.
    AlertPanel wide(content("b", {"Yes, stop the installation now", "No, go on with it",
                                  "Ask me again later, please"}),
                    nullptr);
    EXPECT_GT(wide.width(), AlertPanel::kWidth);
    EXPECT_LE(wide.width(), AlertPanel::kMaxWidth);

    AlertPanel arabic(
        content("c", {QString::fromUtf8("حسنًا")}, QString::fromUtf8("جارٍ تثبيت البرنامج.")),
        nullptr);
    EXPECT_EQ(arabic.layoutDirection(), Qt::RightToLeft);
}

TEST(AlertPanelLayout, TheFirstButtonIsTheDefaultAndSitsRightmost) {
    app();
    AlertPanel panel(content("a", {"Yes", "No"}), nullptr);
    panel.show();
    ASSERT_EQ(panel.buttons().size(), 2);
    EXPECT_TRUE(panel.buttons()[0]->isDefault());
    EXPECT_GT(panel.buttons()[0]->x(), panel.buttons()[1]->x());
}

TEST(AlertPanelAnswers, EscapeAnswersOnlyASingleButtonAlert) {
    app();
    auto &alerts = AlertCenter::shared();
    std::vector<int> answers;
    const int question = alerts.beginSheet(nullptr, content("question", {"Yes", "No"}),
                                           [&](int r) { answers.push_back(r); });
    QTest::keyClick(alerts.panel(question), Qt::Key_Escape);
    EXPECT_TRUE(answers.empty());  // a reflex Escape must not answer "Yes"
    ASSERT_NE(alerts.panel(question), nullptr);
    EXPECT_TRUE(alerts.panel(question)->isVisible());
    alerts.panel(question)->close();  // nor the window manager's close button
    EXPECT_TRUE(answers.empty());

    const int notice =
        alerts.beginSheet(nullptr, content("notice", {"OK"}), [&](int r) { answers.push_back(r); });
    QTest::keyClick(alerts.panel(notice), Qt::Key_Escape);
    EXPECT_EQ(answers, std::vector<int>{kAlertFirstButtonReturn});
    EXPECT_EQ(alerts.panel(notice), nullptr);

    // A click on "No" answers the question; the panel goes away.
    QPointer<QDialog> panel = alerts.panel(question);
    QTest::mouseClick(qobject_cast<AlertPanel *>(panel.data())->buttons()[1], Qt::LeftButton);
    EXPECT_EQ(answers, (std::vector<int>{kAlertFirstButtonReturn, kAlertFirstButtonReturn + 1}));
    EXPECT_TRUE(alerts.pending().empty());
    EXPECT_TRUE(!panel || !panel->isVisible());
}

}  // namespace
}  // namespace platform::ui
