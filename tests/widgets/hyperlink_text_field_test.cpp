// HyperlinkTextField: where its links are, what a click opens, and the hand cursor.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetricsF>
#include <QTest>

#include "installer/widgets/hyperlink_text_field.h"
#include "platform/core/workspace.h"

namespace hoist {
namespace {

QApplication &app() {
    static int argc = 1;
    static char name[] = "widgets_test";
    static char *argv[] = {name, nullptr};
    static auto *application = new QApplication(argc, argv);
    return *application;
}

struct RecordingWorkspace : platform::Workspace {
    std::vector<std::string> opened;
    bool openURL(const std::string &url) override {
        opened.push_back(url);
        return true;
    }
    bool openBundle(const std::string &) override { return false; }
    bool launchBundle(const std::string &, pid_t *) override { return false; }
};

struct Field {
    explicit Field(const QString &html, int width = 440) {
        QFont font = field.font();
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
    EXPECT_EQ(f.field.stringValue().mid(privacy.location, privacy.length), "Privacy Policy");

    f.click(privacy.rect.center());
    EXPECT_EQ(f.workspace.opened, std::vector<std::string>{"http://127.0.0.1:1/privacy"});

    ASSERT_NEAR(privacy.rect.center().y(), eula.rect.center().y(), 0.5);
    const QPointF between((privacy.rect.right() + eula.rect.left()) / 2, privacy.rect.center().y());
    f.click(between);  // on " and "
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
    ASSERT_GE(links->size(), 2u);
    for (const HyperlinkInfo &info : *links) {
        EXPECT_EQ(info.url, "http://127.0.0.1:1/long");
        EXPECT_EQ(info.location, links->front().location);
    }
    EXPECT_LT(links->at(0).rect.bottom(), links->at(1).rect.center().y());  // another line
    f.click(links->at(1).rect.center());
    EXPECT_EQ(f.workspace.opened, std::vector<std::string>{"http://127.0.0.1:1/long"});

    QTest::mouseMove(&f.field, links->at(1).rect.center().toPoint());
    EXPECT_EQ(f.field.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(&f.field, QPoint(148, 78));
    EXPECT_NE(f.field.cursor().shape(), Qt::PointingHandCursor);
}

TEST(HyperlinkTextField, TextWithoutLinksOrWithoutTextDoesNothing) {
    Field plain(QStringLiteral("Just words."));
    EXPECT_FALSE(plain.field.hyperlinkInfos().has_value());
    plain.click(QPointF(10, 8));
    EXPECT_TRUE(plain.workspace.opened.empty());

    Field empty(QString{});
    EXPECT_FALSE(empty.field.characterIndexAt(QPointF(5, 5)).has_value());
    empty.click(QPointF(5, 5));
    EXPECT_TRUE(empty.workspace.opened.empty());
}

TEST(HyperlinkTextField, TextWithoutAFontIsLaidOutInTheFieldsFont) {
    Field f(QStringLiteral("<a href=\"http://127.0.0.1:1/x\">Link</a>"));
    QFont big = f.field.font();
    big.setPixelSize(30);
    f.field.setFont(big);
    const auto links = f.field.hyperlinkInfos();
    ASSERT_TRUE(links.has_value());
    EXPECT_NEAR(links->front().rect.height(), QFontMetricsF(big).height(), 2.0);
    EXPECT_NEAR(links->front().rect.width(), QFontMetricsF(big).horizontalAdvance("Link"), 3.0);
}

}  // namespace
}  // namespace hoist
