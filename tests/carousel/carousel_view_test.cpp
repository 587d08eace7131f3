/*
 * Checks the carousel from its parsing helpers up to the whole widget. The first tests hand
 * dictionaries and strings straight to free functions. The rest use a fixture that writes a sample
 * package to a temporary folder, loads it into a view and turns pages by ticking a manual timer.
 * The view's signals are recorded as they arrive, so a test can compare the reported indices with
 * the position the strip is heading for. Pages are built once the view has both a description and
 * a reload request, and the two may come in either order.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "installer/carousel/cycle_description.h"
#include "installer/carousel/cycle_scroll_view.h"
#include "installer/carousel/indicator_layout.h"
#include "tests/carousel/carousel_fixtures.h"
#include "tests/support/temp_dir.h"

namespace hoist {
namespace {

using platform::PlistDictionary;

TEST(CycleDescription, NumbersAreReadLeniently) {
    // Only integers and texts count as numbers. In " 12px" the leading space is skipped and
    // reading stops at the p, giving 12; the real 2.5 and the boolean true give 0 rather than 2
    // and 1.
    PlistDictionary d{{"int", 7},       {"text", " 12px"}, {"neg", "-3"},
                      {"word", "many"}, {"real", 2.5},     {"bool", true}};
    EXPECT_EQ(lenientInteger(d, "int"), 7);
    EXPECT_EQ(lenientInteger(d, "text"), 12);
    EXPECT_EQ(lenientInteger(d, "neg"), -3);
    EXPECT_EQ(lenientInteger(d, "word"), 0);
    EXPECT_EQ(lenientInteger(d, "real"), 0);
    EXPECT_EQ(lenientInteger(d, "bool"), 0);
    EXPECT_EQ(lenientInteger(d, "missing"), 0);
}

TEST(CycleDescription, RectangleAndColourWithFewerThanFourParts) {
    using A = std::array<double, 4>;
    // The result has four places whatever the input: a fifth number is dropped and places without
    // one are 0.
    EXPECT_EQ(fourNumbers("1,2,3,4,5"), (A{1, 2, 3, 4}));
    EXPECT_EQ(fourNumbers("10,20"), (A{10, 20, 0, 0}));
    EXPECT_EQ(fourNumbers(""), (A{0, 0, 0, 0}));
    // Pieces keep their position. The unreadable "x" and the empty piece each take a place as 0,
    // so 7 stays third instead of moving to the front.
    EXPECT_EQ(fourNumbers("x,,7"), (A{0, 0, 7, 0}));

    // Keys in the description count from 1 while cyclePage counts from 0, so page 0 reads
    // CycleColor1 and CycleRect1. Colour parts run from 0 to 255 in the file and from 0 to 1 in
    // the page, which turns 255 into 1.
    PlistDictionary d{{"CycleNum", 2}, {"CycleColor1", "255,0"}, {"CycleRect1", "5,6"}};
    CyclePage page = cyclePage(d, 0);
    // Missing colour parts are black, a missing alpha opaque, so the caption stays visible.
    EXPECT_EQ(page.color, (A{1, 0, 0, 1}));
    EXPECT_EQ(page.rect, (A{5, 6, 0, 0}));
    EXPECT_EQ(cyclePage(d, 1).color, (A{0, 0, 0, 1}));  // no colour at all
}

TEST(CycleDescription, PageCountAndImageNamesStayInBounds) {
    // The count is held between 0 and kMaxCyclePages: -4 becomes 0 and 10000 becomes the maximum.
    // A text is read as a number where it can be, so "2" gives two pages and "lots" none.
    struct Case {
        platform::PlistValue num;
        int pages;
    } cases[] = {{3, 3}, {"2", 2}, {0, 0}, {-4, 0}, {10000, kMaxCyclePages}, {"lots", 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(cyclePageCount({{"CycleNum", c.num}}), c.pages);
    }
    EXPECT_EQ(cyclePageCount({}), 0);

    // Only the last component of an image path is kept, so a description cannot name a picture
    // outside its package folder. A last component of ".." and a value that is not a text both
    // leave the name empty.
    PlistDictionary d{{"CycleImg1", "../../etc/passwd"},
                      {"CycleImg2", "sub/dir/p.png"},
                      {"CycleImg3", ".."},
                      {"CycleImg4", 5}};
    EXPECT_EQ(cyclePage(d, 0).imageName, "passwd");
    EXPECT_EQ(cyclePage(d, 1).imageName, "p.png");
    EXPECT_EQ(cyclePage(d, 2).imageName, "");
    EXPECT_EQ(cyclePage(d, 3).imageName, "");
}

TEST(IndicatorLayout, ButtonsAndIndicesForOneToFivePagesBothWays) {
    using L = IndicatorLayout;
    // The layout has five slots, each holding a page index or nothing. Pages are placed
    // symmetrically about the middle slot, which an even count leaves empty: two pages use slots 1
    // and 3. Right to left mirrors the slots, so the page in slot i moves to slot 4 - i. Counts
    // outside 1 to 5 give an empty layout.
    const std::nullopt_t _ = std::nullopt;
    struct Case {
        int pages;
        L ltr, rtl;
    } cases[] = {
        {1, L{_, _, 0, _, _}, L{_, _, 0, _, _}},
        {2, L{_, 0, _, 1, _}, L{_, 1, _, 0, _}},
        {3, L{_, 0, 1, 2, _}, L{_, 2, 1, 0, _}},
        {4, L{0, 1, _, 2, 3}, L{3, 2, _, 1, 0}},
        {5, L{0, 1, 2, 3, 4}, L{4, 3, 2, 1, 0}},
        {0, L{}, L{}},
        {6, L{}, L{}},
        {-1, L{}, L{}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pages);
        EXPECT_EQ(indicatorLayout(c.pages, false), c.ltr);
        EXPECT_EQ(indicatorLayout(c.pages, true), c.rtl);
    }
}

// ---- The view, offscreen ----

class CycleScrollViewTest : public ::testing::Test {
  protected:
    // The order matters: Qt needs its application object before a widget is constructed, and the
    // size is set before the view is initialised. PageSequenceOverTicks calls this again to
    // replace the view, so everything tied to one view has to be set up here.
    void SetUp() override {
        test::application();
        view_ = std::make_unique<CycleScrollView>();
        view_->resize(300, 150);
        view_->hide();
        view_->cycleScrollViewInit();
        view_->setTimerSource(&timers_);
        // The index is read while the signal is being delivered. A value the view assigns after
        // emitting is therefore not recorded, which SetCurrentPageClampsAndTheNextTickStartsOver
        // depends on.
        QObject::connect(view_.get(), &CycleScrollView::cycleImgChanged,
                         [this] { changes_.push_back(view_->currentPageIndex()); });
        QObject::connect(view_.get(), &CycleScrollView::cycleImgLoaded, [this] { ++loaded_; });
    }

    // Unpacks the sample package of `pages` pages into the folder and loads it.
    void load(int pages) {
        // Loading alone leaves the view hidden unless a reload was already waiting; tests call
        // reloadData themselves to build the pages.
        for (const auto &entry : test::samplePackageEntries(pages))
            dir_.write(entry.name, entry.content);
        view_->loadCycleData(QString::fromStdString(dir_.path()));
    }

    // Uses the scroll target, since the content may still be on its way there after a tick. The
    // divisor is the page width from SetUp: a target of x = 600 is page 2.
    int targetPage() const { return view_->scrollTarget().x() / 300; }

    test::TempDir dir_;
    // Declared before view_ and so destroyed after it, because the view is given this object's
    // address.
    test::ManualTimerSource timers_;
    std::unique_ptr<CycleScrollView> view_;
    std::vector<int> changes_;
    int loaded_ = 0;
};

TEST_F(CycleScrollViewTest, InitialStateIsHiddenAndEmpty) {
    EXPECT_TRUE(view_->needsReload());
    EXPECT_FALSE(view_->canLoad());
    EXPECT_FALSE(view_->needsLoad());
    EXPECT_EQ(view_->autoTime(), 5.0);
    EXPECT_EQ(view_->page(), 0);
    EXPECT_EQ(view_->currentPageIndex(), 0);
    EXPECT_EQ(view_->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view_->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(CycleScrollViewTest, ReloadAfterTheDescriptionBuildsShowsAndStartsTheTimer) {
    load(3);
    EXPECT_TRUE(view_->canLoad());
    EXPECT_TRUE(view_->isHidden());
    view_->reloadData();
    EXPECT_FALSE(view_->isHidden());
    EXPECT_FALSE(view_->needsReload());
    EXPECT_EQ(loaded_, 1);
    EXPECT_EQ(view_->pageSize(), QSizeF(300, 150));
    EXPECT_EQ(timers_.lastInterval(), 5.0);
    // The strip holds the pages side by side: 3 * 300 = 900 wide and one page high.
    EXPECT_EQ(view_->widget()->size(), QSize(900, 150));
    auto pages = view_->pageViews();
    ASSERT_EQ(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i]->geometry(), QRect(i * 300, 0, 300, 150));
        EXPECT_FALSE(static_cast<QLabel *>(pages[i])->pixmap().isNull());
    }
    // A later reload shows the first page again without building anything twice.
    timers_.tick();
    // The tick moved the index to 1. The reload sends the strip back to page 0 but leaves the
    // index alone, so the two differ afterwards.
    view_->reloadData();
    EXPECT_EQ(loaded_, 1);
    EXPECT_EQ(view_->pageViews().size(), 3);
    EXPECT_EQ(view_->scrollTarget(), QPoint(0, 0));
    EXPECT_EQ(view_->currentPageIndex(), 1);  // unchanged by the reload
    EXPECT_EQ(timers_.scheduled(), 2);
}

// A package may carry page@2x.png beside page.png: a dense screen shows it at its density,
// a normal one the plain picture. (This case runs again at QT_SCALE_FACTOR=2.)
TEST_F(CycleScrollViewTest, DenseScreensShowTheHighDensityPageWhereThePackageHasOne) {
    load(2);
    // Written after load() because the pictures are read only when reloadData builds the pages;
    // these files replace the sample ones in time.
    dir_.write("page1.png", test::pngBytes(300, 150, Qt::red));
    dir_.write("page1@2x.png", test::pngBytes(600, 300, Qt::blue));
    dir_.write("page2.png", test::pngBytes(300, 150, Qt::green));  // no @2x form
    view_->reloadData();
    const qreal density = view_->devicePixelRatioF();
    const auto pages = view_->pageViews();
    ASSERT_EQ(pages.size(), 2);
    const QPixmap first = static_cast<QLabel *>(pages[0])->pixmap();
    const QPixmap second = static_cast<QLabel *>(pages[1])->pixmap();
    EXPECT_EQ(first.deviceIndependentSize(), QSizeF(300, 150));  // fills the page either way
    EXPECT_EQ(second.deviceIndependentSize(), QSizeF(300, 150));
    if (density > 1) {
        EXPECT_EQ(first.size(), QSize(600, 300));
        // This is the centre of the 600 by 300 picture, as pixelColor counts real pixels; the
        // plain picture's centre is at (150, 75).
        EXPECT_EQ(first.toImage().pixelColor(300, 150), QColor(Qt::blue));
    } else {
        EXPECT_EQ(first.size(), QSize(300, 150));
        EXPECT_EQ(first.toImage().pixelColor(150, 75), QColor(Qt::red));
    }
    EXPECT_EQ(second.toImage().pixelColor(150, 75), QColor(Qt::green));
}

// A picture with more pixels than the page keeps them up to the screen's density rather than
// being scaled down to the page and blown up again.
TEST_F(CycleScrollViewTest, LargePicturesKeepThePixelsTheScreenCanShow) {
    load(1);
    dir_.write("page1.png", test::pngBytes(1200, 600, Qt::red));
    view_->reloadData();
    const qreal density = view_->devicePixelRatioF();
    const QPixmap page = static_cast<QLabel *>(view_->pageViews()[0])->pixmap();
    EXPECT_EQ(page.deviceIndependentSize(), QSizeF(300, 150));
    // At density 1 the 1200 by 600 picture is reduced to 300 by 150 pixels, at density 2 only to
    // 600 by 300. Its size on the page is the same in both cases.
    EXPECT_EQ(page.size(), QSize(qRound(300 * density), qRound(150 * density)));
}

// A picture a pixel off the page's shape (a publisher's rounding) fills the whole page, so
// no strip of the window's card shows beside it; a picture of another shape keeps its own.
TEST_F(CycleScrollViewTest, APageShapedPictureFillsThePageExactly) {
    load(2);
    // Scaled with its proportions kept, 601 by 299 would become 300 by about 149.25 and leave a
    // thin strip uncovered. The square below does keep its shape and is limited by the page
    // height, which gives 150 by 150.
    dir_.write("page1.png", test::pngBytes(601, 299, Qt::red));  // the page's shape, rounded
    dir_.write("page2.png", test::pngBytes(600, 600, Qt::red));  // square
    view_->reloadData();
    const qreal density = view_->devicePixelRatioF();
    const auto pages = view_->pageViews();
    const QPixmap pageShaped = static_cast<QLabel *>(pages[0])->pixmap();
    EXPECT_EQ(pageShaped.deviceIndependentSize(), QSizeF(300, 150));
    EXPECT_EQ(pageShaped.size(), QSize(qRound(300 * density), qRound(150 * density)));
    const QPixmap square = static_cast<QLabel *>(pages[1])->pixmap();
    EXPECT_EQ(square.deviceIndependentSize(), QSizeF(150, 150));
}

TEST_F(CycleScrollViewTest, ReloadBeforeTheDescriptionWaitsForIt) {
    // With nothing to show yet, the request is remembered in needsLoad, and the load that follows
    // carries it out without a second reloadData.
    view_->reloadData();
    EXPECT_TRUE(view_->needsLoad());
    EXPECT_TRUE(view_->isHidden());
    EXPECT_EQ(timers_.scheduled(), 0);
    load(2);
    EXPECT_FALSE(view_->needsLoad());
    EXPECT_FALSE(view_->isHidden());
    EXPECT_EQ(loaded_, 1);
    EXPECT_EQ(timers_.scheduled(), 1);
}

TEST_F(CycleScrollViewTest, PageSequenceOverTicks) {
    struct Case {
        int pages;
        std::vector<int> indices;  // currentPageIndex reported by each change
        std::vector<int> targets;  // page the strip heads for after each tick
    } cases[] = {
        // One page: the index only grows, each tick asks for one page further.
        {1, {1, 2, 3}, {1, 2, 3}},
        {2, {1, 0, 1, 0}, {1, 0, 1, 0}},
        {3, {1, 2, 0, 1, 2, 0}, {1, 2, 0, 1, 2, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pages);
        // Gives each case a new view that starts at index 0. The folder, the timer source and
        // changes_ live on in the fixture, so the recorded indices are cleared by hand.
        SetUp();
        changes_.clear();
        load(c.pages);
        view_->reloadData();
        std::vector<int> targets;
        for (size_t i = 0; i < c.indices.size(); ++i) {
            ASSERT_TRUE(timers_.tick());
            targets.push_back(targetPage());
            // Only the way back to page 0 is checked for having arrived at once; for the other
            // moves the target alone is compared.
            if (targets.back() == 0) {
                EXPECT_EQ(view_->contentOrigin(), QPoint(0, 0));  // the jump home is immediate
            }
        }
        EXPECT_EQ(changes_, c.indices);
        EXPECT_EQ(targets, c.targets);
    }
}

TEST_F(CycleScrollViewTest, SetCurrentPageClampsAndTheNextTickStartsOver) {
    load(3);
    view_->reloadData();
    // The signal reports 2, and only afterwards is the index set to -1. The next tick adds one to
    // it and lands on page 0, so the strip starts over instead of running past the end.
    view_->setCyCleCurPage(2);  // the last page
    EXPECT_EQ(changes_.back(), 2);
    EXPECT_EQ(targetPage(), 2);
    EXPECT_EQ(view_->currentPageIndex(), -1);
    timers_.tick();
    EXPECT_EQ(changes_.back(), 0);
    EXPECT_EQ(view_->contentOrigin(), QPoint(0, 0));

    // An index outside 0 to 2 selects the first page, not the nearest one: 99 goes to 0, not 2.
    // Page 1 is selected first so that the return to 0 is a real move.
    for (int outOfRange : {3, 99, -2}) {
        view_->setCyCleCurPage(1);
        view_->setCyCleCurPage(outOfRange);
        EXPECT_EQ(changes_.back(), 0) << outOfRange;
        EXPECT_EQ(targetPage(), 0);
    }
}

TEST_F(CycleScrollViewTest, CaptionFrameHasItsOriginAtTheBottomLeft) {
    load(1);
    view_->reloadData();
    auto *caption = view_->pageViews()[0]->findChild<QLabel *>("cycleCaption");
    ASSERT_NE(caption, nullptr);
    // "10,20,200,30" on a 150 high page: 20 up from the bottom edge.
    EXPECT_EQ(caption->geometry(), QRect(10, 150 - 20 - 30, 200, 30));
    EXPECT_EQ(caption->text(), "Caption 1");
    EXPECT_EQ(caption->font().pixelSize(), 18);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(255, 255, 255, 255));
    EXPECT_EQ(caption->alignment(), Qt::AlignHCenter | Qt::AlignTop);
}

TEST_F(CycleScrollViewTest, BrokenDescriptionsShowWhatTheyCanOrNothing) {
    // Not a property list, and a package without a description: nothing to show.
    dir_.write("CycleScroll.txt", "this is not a plist");
    view_->loadCycleData(QString::fromStdString(dir_.path()));
    EXPECT_FALSE(view_->canLoad());
    test::TempDir empty;
    view_->loadCycleData(QString::fromStdString(empty.path()));
    EXPECT_FALSE(view_->canLoad());
    // Nothing can be shown, but the request stays pending. That is why the usable description
    // loaded further down appears without another reloadData.
    view_->reloadData();
    EXPECT_TRUE(view_->isHidden());

    // Missing image, negative and absurd sizes, short rectangle and colour: pages still build.
    PlistDictionary d{{"CycleNum", 10000},       {"CycleImg1", "missing.png"},
                      {"CycleFontSize1", -40},   {"CycleRect1", "-5,-9,-100,-100"},
                      {"CycleColor1", "300,-1"}, {"CycleText2", "second"},
                      {"CycleFontSize2", 999999}};
    dir_.write("CycleScroll.txt", test::descriptionXml(d));
    view_->loadCycleData(QString::fromStdString(dir_.path()));
    EXPECT_EQ(view_->page(), kMaxCyclePages);
    EXPECT_FALSE(view_->isHidden());
    auto pages = view_->pageViews();
    ASSERT_EQ(pages.size(), kMaxCyclePages);
    // A picture that cannot be found leaves its page in place with an empty pixmap, so the caption
    // and the positions of later pages are kept.
    EXPECT_TRUE(static_cast<QLabel *>(pages[0])->pixmap().isNull());
    auto *caption = pages[0]->findChild<QLabel *>("cycleCaption");
    // The width and height of -100 become 0.
    EXPECT_EQ(caption->size(), QSize(0, 0));
    // Font sizes are brought into a usable range: -40 ends above 0, and 999999 on the second page
    // at no more than 400.
    EXPECT_GT(caption->font().pixelSize(), 0);
    EXPECT_LE(pages[1]->findChild<QLabel *>("cycleCaption")->font().pixelSize(), 400);
}

}  // namespace
}  // namespace hoist
