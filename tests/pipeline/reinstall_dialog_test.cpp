// The reinstall dialog: texts, colours and fonts from the bundle, and its four answers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "installer/pipeline/reinstall_window_controller.h"
#include "platform/core/bundle.h"
#include "tests/support/temp_dir.h"

using hoist::ReInstallWindowController;

namespace {

// "Tester" is the product name the texts fall back on when the strings table has no PRODUCT_NAME.
const char *kPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>CFBundleName</key><string>Tester</string></dict></plist>\n";

// A bundle with the dialog's interface file and the given strings table.
class DialogBundle {
  public:
    // Lays out the bundle on disk, with property list, strings table and interface file, before
    // opening it. An empty strings argument still writes the table, just without entries.
    explicit DialogBundle(const std::string &strings = "") {
        dir.write("Test.app/Contents/Info.plist", kPlist);
        dir.write("Test.app/Contents/Resources/en.lproj/Localizable.strings", strings);
        std::filesystem::copy_file(HOIST_REINSTALL_UI, dir.file("Test.app/Contents/Resources/"
                                                                "ReInstallWindowController.ui"));
        bundle = platform::Bundle::open(dir.file("Test.app"));
    }
    // Declared before bundle, so the folder outlives the object opened from it.
    hoist::test::TempDir dir;
    std::optional<platform::Bundle> bundle;
};

QColor textColor(QWidget *w, QPalette::ColorRole role) {
    return w->palette().color(role);
}

// Runs the dialog modally and does `act` once it is shown.
int answerWith(ReInstallWindowController &c, std::function<void()> act) {
    // The timer is set before runModal() blocks, and its zero delay lets it fire once the event
    // loop runs. With the window as its context, the action is dropped if the window is destroyed
    // first.
    QTimer::singleShot(0, c.window(), act);
    return c.runModal();
}

// With an empty strings table and no colours, the built-in texts appear with the bundle's name
// filled in, and the labels turn black. No size is given either, so the fonts must stay those of
// the interface file.
TEST(ReInstallDialog, DefaultsWithoutTranslations) {
    DialogBundle b;
    ReInstallWindowController c(nullptr, &*b.bundle);
    ASSERT_NE(c.window(), nullptr);
    // Taken before applyTextColor(), to compare with the fonts afterwards.
    QFont titleFont = c.TextTitle->font(), infoFont = c.TextInfo->font();
    c.changeTitleTextColor(std::nullopt);
    c.changeInfoTextColor(std::nullopt);
    c.applyTextColor();

    EXPECT_EQ(c.btnInstall->text(), "ReInstall");
    EXPECT_EQ(c.btnStart->text(), "STARTAPP");
    EXPECT_EQ(c.btnClose->text(), "CLOSE");
    EXPECT_EQ(c.TextTitle->text(),
              "You have already installed Tester locally. You can reinstall or start the "
              "program.");
    EXPECT_EQ(c.TextInfo->text(),
              "Please exit Tester first before reinstalling. If the launch fails, please go to "
              "the application and find Tester launcher..");
    EXPECT_EQ(textColor(c.TextTitle, QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(textColor(c.TextInfo, QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(textColor(c.btnClose, QPalette::ButtonText), QColor(Qt::black));
    EXPECT_EQ(textColor(c.btnInstall, QPalette::ButtonText), QColor(Qt::white));
    EXPECT_EQ(textColor(c.btnStart, QPalette::ButtonText), QColor(Qt::white));
    EXPECT_EQ(c.TextTitle->font(), titleFont);
    EXPECT_EQ(c.TextInfo->font(), infoFont);
    // The window can be closed but neither minimised nor maximised, which fits a modal question
    // that needs an answer.
    Qt::WindowFlags flags = c.window()->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

TEST(ReInstallDialog, TranslationsColoursAndSizes) {
    // Covers replaced texts, %@ placeholders, a usable size (18) and one that must be ignored
    // (-3). PRODUCT_NAME overrides the bundle's name, so "Demo" appears where the defaults test
    // has "Tester".
    DialogBundle b(
        "\"PRODUCT_NAME\" = \"Demo\";\n\"ReInstall\" = \"Reinstall\";\n"
        "\"REINSTALL_TITLE\" = \"%@ is here\";\n\"REINSTALL_INFO\" = \"Quit %@, then %@\";\n"
        "\"REINSTALL_TITLE_SIZE\" = \"18\";\n\"REINSTALL_INFO_SIZE\" = \"-3\";\n");
    ReInstallWindowController c(nullptr, &*b.bundle);
    ASSERT_NE(c.window(), nullptr);
    QFont infoFont = c.TextInfo->font();
    // Colours are given as decimal red, green and blue, separated by commas.
    c.changeTitleTextColor(std::string("255,255,255"));
    c.changeInfoTextColor(std::string("0,128,255"));
    c.applyTextColor();

    EXPECT_EQ(c.btnInstall->text(), "Reinstall");
    EXPECT_EQ(c.TextTitle->text(), "Demo is here");
    // Both placeholders receive the product name, not just the first.
    EXPECT_EQ(c.TextInfo->text(), "Quit Demo, then Demo");
    EXPECT_EQ(textColor(c.TextTitle, QPalette::WindowText), QColor(Qt::white));
    QColor info = textColor(c.TextInfo, QPalette::WindowText);
    EXPECT_EQ(info.red(), 0);
    EXPECT_EQ(info.green(), 128);
    EXPECT_EQ(info.blue(), 255);
    // The close button takes the colour of the info text, while the install button stays white
    // whatever the given colours are.
    EXPECT_EQ(textColor(c.btnClose, QPalette::ButtonText), info);
    EXPECT_EQ(textColor(c.btnInstall, QPalette::ButtonText), QColor(Qt::white));
    // A valid size is applied to the title, which is also bold.
    EXPECT_DOUBLE_EQ(c.TextTitle->font().pointSizeF(), 18.0);
    EXPECT_TRUE(c.TextTitle->font().bold());
    // The negative size leaves the font as it was loaded.
    EXPECT_EQ(c.TextInfo->font(), infoFont);
}

// Drives the real buttons and checks what runModal() returns: 1 to reinstall, -1002 to start the
// installed program, and 0 for closing by either route.
TEST(ReInstallDialog, EveryAnswer) {
    DialogBundle b;
    struct Case {
        const char *name;
        std::function<void(ReInstallWindowController &)> act;
        int answer;
    } cases[] = {
        {"reinstall", [](ReInstallWindowController &c) { c.btnInstall->click(); }, 1},
        {"start", [](ReInstallWindowController &c) { c.btnStart->click(); }, -1002},
        {"close button", [](ReInstallWindowController &c) { c.btnClose->click(); }, 0},
        {"window close", [](ReInstallWindowController &c) { c.window()->close(); }, 0},
    };
    for (const Case &k : cases) {
        // A new controller for each case, as the one before has already been answered and its
        // window hidden.
        ReInstallWindowController c(nullptr, &*b.bundle);
        ASSERT_NE(c.window(), nullptr);
        // Capturing by reference is fine here because runModal() returns only after the action has
        // run, while k and c are still alive.
        EXPECT_EQ(answerWith(c, [&] { k.act(c); }), k.answer) << k.name;
        EXPECT_FALSE(c.window()->isVisible()) << k.name;
    }
}

// The bundle has a property list but no interface file. Constructing the controller must still
// succeed, and callers tell the failure from a null window().
TEST(ReInstallDialog, AMissingInterfaceFileGivesNoWindow) {
    hoist::test::TempDir dir;
    dir.write("Empty.app/Contents/Info.plist", kPlist);
    auto bundle = platform::Bundle::open(dir.file("Empty.app"));
    ReInstallWindowController c(nullptr, &*bundle);
    EXPECT_EQ(c.window(), nullptr);
}

}  // namespace

// Widgets need a QApplication before the first of them is created, so it is built here and lives
// until the last test has finished. Qt and GoogleTest each take their own options out of argc and
// argv.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
