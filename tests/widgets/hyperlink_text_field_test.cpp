// HyperlinkTextField: where its links are, what a click opens, and the hand cursor.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "installer/widgets/hyperlink_text_field.h"
#include "platform/core/workspace.h"

namespace hoist {
namespace {

// Creates the one QApplication a process may have, on the first call. argc and argv are static
// because Qt keeps referring to them, and the object is never deleted, so it outlives every widget
// of the tests.
QApplication &app() {
    static int argc = 1;
    static char name[] = "widgets_test";
    static char *argv[] = {name, nullptr};
    static auto *application = new QApplication(argc, argv);
    return *application;
}

// Stands in for the desktop: notes each address the field wants opened, in order, and starts no
// browser.
struct RecordingWorkspace : platform::Workspace {
    std::vector<std::string> opened;
    bool openURL(const std::string &url) override {
        opened.push_back(url);
        return true;
    }
    bool openBundle(const std::string &) override { return false; }
    bool launchBundle(const std::string &, pid_t *) override { return false; }
};

// A shown field with its own recording workspace. Tests set the text through the constructor,
// click at positions taken from hyperlinkInfos(), and read workspace.opened.
struct Field {
    explicit Field(const QString &html, int width = 440) {
        QFont font = field.font();
        // A size in pixels does not vary with the screen's resolution, which the widths and band
        // heights below depend on.
        font.setPixelSize(14);
        field.setFont(font);
        field.resize(width, 80);
        field.setWorkspace(&workspace);
        field.setAttributedStringValue(QTextDocumentFragment::fromHtml(html));
        field.show();
    }
    void click(QPointF at) { QTest::mouseClick(&field, Qt::LeftButton, {}, at.toPoint()); }
    QApplication &application = app();  // before any widget
    HyperlinkTextField field;
    RecordingWorkspace workspace;
};

const QString kAgreement = QStringLiteral(
    "By clicking, you agree to the <a href=\"http://127.0.0.1:1/privacy\">Privacy Policy</a> "
    "and <a href=\"http://127.0.0.1:1/eula\">EULA</a>.");

TEST(HyperlinkTextField, ClickOnALinkOpensItAndPlainTextBetweenLinksOpensNothing) {
    Field f(kAgreement);
    EXPECT_FALSE(f.field.isEditable());
    EXPECT_FALSE(f.field.isSelectable());
    const auto links = f.field.hyperlinkInfos();
    ASSERT_TRUE(links.has_value());
    ASSERT_EQ(links->size(), 2u);  // one line: one rectangle per link
    const HyperlinkInfo &privacy = (*links)[0];
    const HyperlinkInfo &eula = (*links)[1];
    EXPECT_EQ(privacy.length, QString("Privacy Policy").size());
    // location and length index the plain text, without markup. "By clicking, you agree to the "
    // has 30 characters, so the first link has location 30 and length 14.
    EXPECT_EQ(f.field.stringValue().mid(privacy.location, privacy.length), "Privacy Policy");

    f.click(privacy.rect.center());
    EXPECT_EQ(f.workspace.opened, std::vector<std::string>{"http://127.0.0.1:1/privacy"});

    // The midpoint computed next lies on " and " only if both links share a line.
    ASSERT_NEAR(privacy.rect.center().y(), eula.rect.center().y(), 0.5);
    const QPointF between((privacy.rect.right() + eula.rect.left()) / 2, privacy.rect.center().y());
    f.click(between);  // on " and "
    // Still the one entry from the first click, so this click added nothing.
    EXPECT_EQ(f.workspace.opened.size(), 1u);

    f.click(eula.rect.center());
    EXPECT_EQ(f.workspace.opened.back(), "http://127.0.0.1:1/eula");
}

TEST(HyperlinkTextField, AWrappedLinkHasARectanglePerLineAndOpensOnce) {
    Field f(QStringLiteral("See <a href=\"http://127.0.0.1:1/long\">the long licence agreement of "
                           "this product</a> here."),
            150);
    const auto links = f.field.hyperlinkInfos();
    ASSERT_TRUE(links.has_value());
    // At 150 pixels the link text cannot fit on one line, so it yields one entry per line it
    // touches.
    ASSERT_GE(links->size(), 2u);
    for (const HyperlinkInfo &info : *links) {
        EXPECT_EQ(info.url, "http://127.0.0.1:1/long");
        // Each piece carries the start of the whole link, not of its own line, which is how pieces
        // of one link can be recognised.
        EXPECT_EQ(info.location, links->front().location);
    }
    EXPECT_LT(links->at(0).rect.bottom(), links->at(1).rect.center().y());  // another line
    f.click(links->at(1).rect.center());
    EXPECT_EQ(f.workspace.opened, std::vector<std::string>{"http://127.0.0.1:1/long"});

    QTest::mouseMove(&f.field, links->at(1).rect.center().toPoint());
    EXPECT_EQ(f.field.cursor().shape(), Qt::PointingHandCursor);
    // Close to the lower right corner of the 150 by 80 field, away from the link, so the hand
    // cursor has to be given up again.
    QTest::mouseMove(&f.field, QPoint(148, 78));
    EXPECT_NE(f.field.cursor().shape(), Qt::PointingHandCursor);
}

TEST(HyperlinkTextField, TextWithoutLinksOrWithoutTextDoesNothing) {
    Field plain(QStringLiteral("Just words."));
    // No links gives an empty optional rather than an empty list, so callers must test it before
    // reading.
    EXPECT_FALSE(plain.field.hyperlinkInfos().has_value());
    plain.click(QPointF(10, 8));
    EXPECT_TRUE(plain.workspace.opened.empty());

    Field empty(QString{});
    // With no characters there is no index to return, not even 0.
    EXPECT_FALSE(empty.field.characterIndexAt(QPointF(5, 5)).has_value());
    empty.click(QPointF(5, 5));
    EXPECT_TRUE(empty.workspace.opened.empty());
}

TEST(HyperlinkTextField, TextWithoutAFontIsLaidOutInTheFieldsFont) {
    Field f(QStringLiteral("<a href=\"http://127.0.0.1:1/x\">Link</a>"));
    QFont big = f.field.font();
    // The text was set while the font was 14 pixels; a layout kept from then would give a
    // rectangle about half as high as expected.
    big.setPixelSize(30);
    f.field.setFont(big);
    const auto links = f.field.hyperlinkInfos();
    ASSERT_TRUE(links.has_value());
    EXPECT_NEAR(links->front().rect.height(), QFontMetricsF(big).height(), 2.0);
    EXPECT_NEAR(links->front().rect.width(), QFontMetricsF(big).horizontalAdvance("Link"), 3.0);
}

// The lines of a laid-out text: their count, the bottom of the last and the leftmost start.
struct Lines {
    int count = 0;
    qreal bottom = 0;
    // Starts far to the right so that the first line always replaces it; a document without lines
    // keeps this value.
    qreal left = 1e9;
};
Lines linesOf(const QTextDocument &document) {
    Lines lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i, ++lines.count) {
            const QTextLine line = layout->lineAt(i);
            // A line's y is relative to its block, so the block's position is added to get
            // document coordinates. Each line overwrites the last value, which leaves the bottom
            // of the final line.
            lines.bottom = layout->position().y() + line.y() + line.height();
            // naturalTextRect covers just the text after alignment, while the line's full
            // rectangle would start at the same place however the text is aligned.
            lines.left = std::min(lines.left, line.naturalTextRect().left());
        }
    }
    return lines;
}

const QString kLink = QStringLiteral("<a href=\"http://127.0.0.1:1/eula\">Licence Agreement</a>");

// Runs texts of growing length through fitHeightInBand(). Up to three lines the field takes
// exactly the height it needs; beyond that it stops at the band and shortens the shown text, while
// stringValue() keeps the whole.
TEST(HyperlinkTextField, GrowsToItsLinesInItsBandAndElidesWhatTheBandCannotHold) {
    const QRect band(0, 0, 300, 60);  // room for three lines of 14 pixels
    const struct {
        const char *name;
        QString html;
        int lines;  // shown
        bool elided;
    } cases[] = {
        {"one line", "You agree to the " + kLink + ".", 1, false},
        {"two lines", "By clicking Install you agree to the " + kLink + " of the product.", 2,
         false},
        {"three lines",
         "By clicking Install you confirm that you have read and agree to the " + kLink +
             " and to the privacy terms.",
         3, false},
        {"more than the band holds",
         "By clicking Install you confirm that you have read and that you agree to the " + kLink +
             " of this product, to its privacy terms, to its update terms and to everything "
             "else that a long translation may say about them.",
         3, true},
    };
    for (const auto &c : cases) {
        Field f(c.html);
        f.field.fitHeightInBand(band);
        const auto shown = f.field.textView();
        const Lines lines = linesOf(*shown);
        EXPECT_EQ(lines.count, c.lines) << c.name;
        EXPECT_EQ(f.field.isElided(), c.elided) << c.name;
        // The half pixel allows for rounding, as line positions are fractional and widget heights
        // are whole.
        EXPECT_LE(lines.bottom, f.field.height() + 0.5) << c.name;  // no line cut off
        EXPECT_LE(f.field.height(), band.height()) << c.name;
        // QRect centres are whole numbers: the band covers rows 0 to 59, centre 29, and a field 20
        // high at y 20 covers rows 20 to 39, also centre 29.
        EXPECT_EQ(f.field.geometry().center().y(), band.center().y()) << c.name;  // centred
        if (c.elided) {
            // U+2026 is the ellipsis that replaces the dropped end of the text.
            EXPECT_TRUE(shown->toPlainText().endsWith(QChar(0x2026))) << c.name;
        } else {
            EXPECT_EQ(f.field.height(), f.field.heightForWidth(band.width())) << c.name;
            EXPECT_EQ(shown->toPlainText(), f.field.stringValue()) << c.name;
        }
        // The links that are shown stay clickable.
        const auto links = f.field.hyperlinkInfos();
        ASSERT_TRUE(links.has_value()) << c.name;
        // The position is taken after the fitting, because moving to the band's width changes the
        // line breaks and with them the rectangles.
        f.click(links->front().rect.center());
        EXPECT_EQ(f.workspace.opened, std::vector<std::string>{"http://127.0.0.1:1/eula"})
            << c.name;
    }
}

TEST(HyperlinkTextField, AbsoluteLeftAlignmentKeepsRightToLeftLinesAtTheLeft) {
    const QString arabic = QString::fromUtf8(
        "بالنقر على \"تثبيت\"، فإنك توافق على <a href=\"http://127.0.0.1:1/p\">سياسة "
        "الخصوصية</a> وعلى شروط الاستخدام الخاصة بهذا البرنامج.");
    for (const bool absolute : {true, false}) {
        Field f(arabic, 260);
        // Qt mirrors AlignLeft for right-to-left text unless AlignAbsolute is set with it, so the
        // two runs of the loop should end up on opposite sides.
        f.field.setAlignment(absolute ? (Qt::AlignAbsolute | Qt::AlignLeft) : Qt::AlignLeft);
        const auto document = f.field.textView();
        const Lines lines = linesOf(*document);
        ASSERT_GE(lines.count, 2) << absolute;
        if (absolute) {
            EXPECT_LE(lines.left, 1.0);  // every line starts at the left edge
        } else {
            // left is the minimum over the lines, so not even the widest line touches the left
            // edge.
            EXPECT_GT(lines.left, 1.0);  // a plain left is the leading side: the right
        }
    }
}

// The keyboard: each link is a Tab stop of its own inside a window with one button after
// the field; Return, Enter and Space open the focused link; a text without links is no stop.
TEST(HyperlinkTextField, TabWalksTheLinksThenLeavesAndReturnOrSpaceOpensTheFocusedOne) {
    QApplication &application = app();
    (void)application;
    QWidget window;
    // The window owns both children and deletes them. Their creation order is also their Tab
    // order, which puts the button after the field.
    auto *field = new HyperlinkTextField(&window);
    auto *after = new QPushButton("after", &window);
    field->setGeometry(0, 0, 440, 60);
    after->setGeometry(0, 70, 100, 30);
    RecordingWorkspace workspace;
    field->setWorkspace(&workspace);
    field->setAttributedStringValue(QTextDocumentFragment::fromHtml(kAgreement));
    window.show();
    window.activateWindow();
    // Widgets gain keyboard focus only in an active window; without this wait the hasFocus()
    // checks could fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(field->focusPolicy(), Qt::TabFocus);
    ASSERT_EQ(field->links().size(), 2u);
    EXPECT_EQ(field->links()[0].text, "Privacy Policy");
    EXPECT_EQ(field->links()[1].url, "http://127.0.0.1:1/eula");

    field->setFocus(Qt::TabFocusReason);
    // Entering by Tab starts at the first link.
    EXPECT_EQ(field->focusedLink(), 0);
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->focusedLink(), 1);
    struct Press {
        Qt::Key key;
        // Enter is sent with the keypad modifier, as Qt reports that key, and must still open the
        // link, whereas Control with Return must not.
        Qt::KeyboardModifiers modifiers;
        bool opens;
    } presses[] = {{Qt::Key_Return, Qt::NoModifier, true},
                   {Qt::Key_Enter, Qt::KeypadModifier, true},
                   {Qt::Key_Space, Qt::NoModifier, true},
                   {Qt::Key_Return, Qt::ControlModifier, false},
                   {Qt::Key_A, Qt::NoModifier, false}};
    for (const Press &press : presses) {
        // Cleared before each press so that the count belongs to that key alone.
        workspace.opened.clear();
        QTest::keyClick(field, press.key, press.modifiers);
        EXPECT_EQ(workspace.opened.size(), press.opens ? 1u : 0u) << press.key;
    }
    EXPECT_EQ(workspace.opened.size(), 0u);
    QTest::keyClick(field, Qt::Key_Tab);  // past the last link: out of the field
    EXPECT_TRUE(after->hasFocus());
    // -1 means that no link has the focus.
    EXPECT_EQ(field->focusedLink(), -1);
    // Entering backwards starts at the last link, index 1 of the two, and another Backtab moves to
    // index 0.
    QTest::keyClick(after, Qt::Key_Backtab);  // back in at the last link
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->focusedLink(), 1);
    QTest::keyClick(field, Qt::Key_Backtab);
    EXPECT_EQ(field->focusedLink(), 0);

    field->setAttributedStringValue(QTextDocumentFragment::fromHtml("No links here."));
    // The focus policy follows the text: without links the field drops out of the Tab chain, and
    // index 0 is no longer a link to open.
    EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(field->openLink(0));
}

// What a screen reader gets: the text role (alert for an announcement), the whole text, one
// link child per link run (a wrapped link is one child), children made afresh for a new text.
TEST(HyperlinkTextField, AccessibleTextWithOneLinkChildPerLink) {
    Field f(
        "A <a href=\"http://127.0.0.1:1/long\">link that is long enough to wrap over two "
        "lines of this narrow field</a> and <a href=\"http://127.0.0.1:1/b\">b</a>.",
        160);
    // Qt keeps one interface per widget and owns it, so the pointer is not deleted here and is
    // used again after the text changes.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&f.field);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::StaticText);
    EXPECT_EQ(iface->text(QAccessible::Name), f.field.stringValue());
    ASSERT_NE(iface->textInterface(), nullptr);
    // The end offset is exclusive: "A " takes offsets 0 and 1, and "link" takes 2 to 5.
    EXPECT_EQ(iface->textInterface()->text(2, 6), "link");
    EXPECT_EQ(iface->textInterface()->characterCount(), f.field.stringValue().size());
    // At least two rectangles for the wrapped link and one for "b" make three or more, yet the
    // next check expects only two children.
    ASSERT_GT(f.field.hyperlinkInfos()->size(), 2u);  // the wrapped link has a rectangle a line
    ASSERT_EQ(iface->childCount(), 2);
    QAccessibleInterface *wrapped = iface->child(0);
    EXPECT_EQ(wrapped->role(), QAccessible::Link);
    EXPECT_EQ(wrapped->text(QAccessible::Description), "http://127.0.0.1:1/long");
    // The child's rectangle spans all lines of its link, so it is taller than a single line of
    // text.
    EXPECT_TRUE(wrapped->rect().height() > f.field.fontMetrics().height());
    EXPECT_EQ(iface->childAt(wrapped->rect().center().x(), wrapped->rect().center().y()), wrapped);
    // The press action a screen reader sends has to open the link just as a click does.
    wrapped->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(f.workspace.opened, std::vector<std::string>{"http://127.0.0.1:1/long"});

    f.field.setAnnouncement(true);
    f.field.setAttributedStringValue(QTextDocumentFragment::fromHtml(kAgreement));
    EXPECT_EQ(iface->role(), QAccessible::AlertMessage);
    // Both children belong to the new text; wrapped stood for a link of the old one and is not
    // used past this point.
    ASSERT_EQ(iface->childCount(), 2);
    EXPECT_EQ(iface->child(0)->text(QAccessible::Name), "Privacy Policy");
    EXPECT_EQ(iface->child(1)->text(QAccessible::Name), "EULA");
    f.field.setAttributedStringValue(QTextDocumentFragment::fromHtml("Nothing to follow."));
    EXPECT_EQ(iface->childCount(), 0);
    // An index beyond the children gives null, not a leftover child of the previous text.
    EXPECT_EQ(iface->child(0), nullptr);
}

}  // namespace
}  // namespace hoist
