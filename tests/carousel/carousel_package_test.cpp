// The controller's carousel: package request, "en" fallback, unpacking, indicators, against a
// loopback server and an offscreen window. The process language comes from LANGUAGE (the
// CMake file runs the Translated and Arabic cases in processes of their own).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "installer/carousel/cycle_package.h"
#include "installer/carousel/cycle_scroll_view.h"
#include "installer/shell/app_delegate.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "tests/carousel/carousel_fixtures.h"
#include "tests/support/local_http_server.h"
#include "tests/support/temp_dir.h"

namespace hoist {
namespace {

namespace fs = std::filesystem;

// The bundle of the test process: CFBundleName, the indicator images, and a CYCLEIMG_PRE only
// for French and Arabic (English has no translation, so the code falls back to "en").
class CarouselEnvironment : public ::testing::Environment {
  public:
    // Writes the bundle's files first, then makes the folder the main bundle and creates the
    // QApplication, all before the first test runs.
    void SetUp() override {
        std::string app = root_.path() + "/hoist.app";
        root_.write("hoist.app/Contents/Info.plist",
                    platform::plistToXml(platform::PlistDictionary{{"CFBundleName", "carouseltest"},
                                                                   {"ProductVersion", "1.0"}}));
        std::string res = "hoist.app/Contents/Resources/";
        root_.write(res + "en.lproj/Localizable.strings", "\"Install\" = \"Install\";\n");
        root_.write(res + "fr.lproj/Localizable.strings", "\"CYCLEIMG_PRE\" = \"fr\";\n");
        root_.write(res + "ar.lproj/Localizable.strings", "\"CYCLEIMG_PRE\" = \"ar\";\n");
        for (const char *name : {"indicatorChecked.png", "indicatorUnChecked.png"}) {
            // An image that cannot be read is written as an empty file instead of stopping the run
            // here.
            auto png = platform::readWholeFile(std::string(HOIST_BUNDLE_SOURCE) + "/" + name);
            root_.write(res + name, png.value_or(""));
        }
        platform::Bundle::setMainBundlePath(app);
        test::application();
    }

  private:
    // A member rather than a local of SetUp, because the bundle lives in this directory while the
    // tests run.
    test::TempDir root_;
};
// The initialiser registers the environment before main() runs. GoogleTest takes ownership of the
// object, so nothing here may delete it.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new CarouselEnvironment);

// Standard error (where log lines go) captured into a file while the object lives.
class LogCapture {
  public:
    // Works on the descriptor, so it catches whatever is written to descriptor 2, by whichever
    // library. The dup comes first, or the original standard error would be lost; after dup2,
    // descriptor 2 itself keeps the file open and fd can be closed.
    LogCapture() {
        saved_ = dup(STDERR_FILENO);
        int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~LogCapture() { restore(); }
    std::string text() const { return platform::readWholeFile(file_).value_or(""); }
    // text() reads the file again at each call, so a test can check lines while the capture is
    // still running.
    bool has(const std::string &line) const { return text().find(line) != std::string::npos; }
    // May be called more than once: saved_ becomes -1 the first time, so the destructor does
    // nothing after an explicit restore. The file stays, and has() still works afterwards.
    void restore() {
        if (saved_ < 0)
            return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
        // Has to follow the dup2 above, or the lines would be written back into the file they were
        // read from.
        std::fputs(text().c_str(), stderr);  // keep the lines in the test's own output
    }

  private:
    test::TempDir dir_;
    // Declared after dir_, because members are initialised in declaration order and this
    // initialiser calls dir_.
    std::string file_ = dir_.file("log");
    int saved_ = -1;
};

// One answer of the loopback server. Tests fill it as {status, body, pacedSeconds}, so the order
// of the fields matters.
struct Served {
    int status = 200;
    std::string body;
    int pacedSeconds = 0;  // > 0: the body goes out in that many pieces, one a second
};

// Two sides meet here: the server's threads run the route handler while the test's thread drives
// the controller and Qt's event loop. They share files_ and requests_, which are touched under
// mutex_. Widgets and app_ belong to the test's thread.
class CarouselPackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.server().Get("/c/(.*)",
                             [this](const httplib::Request &req, httplib::Response &res) {
                                 std::lock_guard lock(mutex_);
                                 std::string name = req.matches[1];
                                 // Recorded before the lookup, so a request that ends in 404
                                 // counts for settle() as well.
                                 requests_.push_back(name);
                                 auto it = files_.find(name);
                                 if (it == files_.end()) {
                                     res.status = 404;
                                     return;
                                 }
                                 res.status = it->second.status;
                                 if (it->second.pacedSeconds > 0) {
                                     servePaced(res, it->second);
                                     return;
                                 }
                                 res.set_content(it->second.body, "application/zip");
                             });
        // The route is registered before the server starts, so no request can arrive ahead of it.
        server_.start();
        makeWindow();
    }

    // Sends the body through a provider that runs after the route handler has returned and
    // released mutex_. The lambda therefore owns a copy of the body and does not refer to the
    // entry in files_.
    static void servePaced(httplib::Response &res, const Served &served) {
        // Rounding up keeps the number of pieces within pacedSeconds: 1000 bytes over 10 seconds
        // give pieces of 101, nine full ones and a last one of 91. Plain division would leave a
        // remainder for an extra piece whenever it is not exact.
        const size_t piece = served.body.size() / served.pacedSeconds + 1;
        res.set_content_provider(
            served.body.size(), "application/zip",
            [body = served.body, piece](size_t offset, size_t, httplib::DataSink &sink) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                // The last piece is cut to what is left, so the write does not run past the end of
                // the body.
                const size_t length = std::min(piece, body.size() - offset);
                sink.write(body.data() + offset, length);
                return true;
            });
    }

    // Builds by hand the view and the five buttons that the controller reaches through its
    // outlets. All of them are children of window_, which deletes them; view_ and buttons_ merely
    // point at them.
    void makeWindow() {
        window_.resize(600, 420);
        view_ = new CycleScrollView(&window_);
        view_->setObjectName("imgCycleScrollView");
        view_->setGeometry(40, 76, 520, 236);
        // With this source the carousel moves on by itself only when a test calls timers_.tick().
        view_->setTimerSource(&timers_);
        app_.imgCycleScrollView = view_;
        // Addresses of the outlets in button order, so that the loop can fill them and buttons_[0]
        // ends up as btnIndicator1.
        QPushButton **outlets[] = {&app_.btnIndicator1, &app_.btnIndicator2, &app_.btnIndicator3,
                                   &app_.btnIndicator4, &app_.btnIndicator5};
        for (int i = 0; i < 5; ++i) {
            auto *button = new QPushButton(&window_);
            // The left edges are 250, 272, 294, 316 and 338. The third button is centred on 294 +
            // 6 = 300, which is also the middle of the view, 40 + 520 / 2.
            button->setGeometry(250 + 22 * i, 322, 12, 12);
            button->setFlat(true);
            button->setStyleSheet("QPushButton { border: none; background: transparent; }");
            button->hide();
            *outlets[i] = button;
            buttons_.push_back(button);
        }
        view_->hide();
        app_.cycleScrollViewInit();
        app_.connectCarouselNotifications();
        // Has no downloadCycleImg; a test that wants a download calls configureAddress(), which
        // replaces this whole configuration.
        app_.dictRead = InstallerConfig(platform::PlistDictionary{{"productID", "carousel"}});
    }

    // Serving a name again replaces its earlier answer, which the loop over the bad packages
    // relies on.
    void serve(const std::string &name, Served served) {
        std::lock_guard lock(mutex_);
        files_[name] = std::move(served);
    }
    // Returns a copy made under the lock, so a test can compare it while the server goes on
    // appending.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The path has to match the route in SetUp; what the controller appends after "/c/" is the
    // name looked up in files_.
    void configureAddress() {
        app_.dictRead = InstallerConfig(platform::PlistDictionary{
            {"productID", "carousel"}, {"downloadCycleImg", server_.url("/c/")}});
    }
    // Waits until the package code has finished with the request(s) and the main thread has
    // run the hand-over.
    void settle(size_t expectedRequests, int timeoutMs = 10000) {
        // Waiting for the count first keeps the second wait from passing because nothing has begun
        // yet. A request is recorded before its body goes out, so a slowly delivered body uses up
        // timeoutMs and not this limit.
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests().size() >= expectedRequests; }, 10000));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return app_.findChildren<QObject *>().empty(); }, timeoutMs));
        QCoreApplication::processEvents();
    }
    // XDG_DATA_HOME followed by the CFBundleName that CarouselEnvironment writes; the two names
    // have to change together.
    std::string support() const { return data_.path() + "/carouseltest"; }
    std::string zipPath() const { return support() + "/cyclescroll.zip"; }
    std::string dirPath() const { return support() + "/cyclescroll"; }
    // Takes the number used in the outlet names, 1 to 5: imageOf(2) reads buttons_[1]. A button
    // without the property gives an empty string.
    QString imageOf(int button) const {
        return buttons_[button - 1]->property("indicatorImage").toString();
    }

    // Declared ahead of the two environment variables, which take their values from it, and of
    // app_, so the controller is both built and destroyed with its data folder inside this
    // directory.
    test::TempDir data_;
    test::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path()};
    test::ScopedEnv configHome_{"XDG_CONFIG_HOME", data_.path() + "/config"};
    test::LocalHttpServer server_;
    std::mutex mutex_;
    std::map<std::string, Served> files_;
    std::vector<std::string> requests_;
    // Declared before window_, hence destroyed after it: the view holds this object's address
    // until window_ deletes it.
    test::ManualTimerSource timers_;
    QWidget window_;
    // Destroyed before window_, so the widgets its outlets point at still exist while it goes.
    AppDelegate app_;
    CycleScrollView *view_ = nullptr;
    std::vector<QPushButton *> buttons_;
};

// The language belongs to the process-wide main bundle, not to a fixture. Tests that expect
// "cyclescroll-en.zip" or English names therefore skip themselves in the other runs.
bool englishRun() {
    return platform::Bundle::main()->language() == "en";
}

TEST_F(CarouselPackageTest, PackageIsFetchedUnpackedAndShownWithItsIndicators) {
    if (!englishRun())
        GTEST_SKIP() << "English run only";
    // The sample package the build makes for the demo.
    auto sample = platform::readWholeFile(HOIST_SAMPLE_PACKAGE);
    ASSERT_TRUE(sample) << HOIST_SAMPLE_PACKAGE;
    serve("cyclescroll-en.zip", {200, *sample});
    configureAddress();
    LogCapture log;
    app_.beginDownloadCycleImg();
    settle(1);
    // Compares the whole list, so a second request or another name would fail here too.
    EXPECT_EQ(requests(), std::vector<std::string>{"cyclescroll-en.zip"});
    EXPECT_TRUE(view_->canLoad());
    EXPECT_TRUE(view_->isHidden());  // shown only when an install run starts
    EXPECT_FALSE(fs::exists(zipPath()));
    EXPECT_TRUE(fs::exists(dirPath() + "/CycleScroll.txt"));
    EXPECT_TRUE(fs::exists(dirPath() + "/page1@2x.png"));  // the sample's dense-screen form
    EXPECT_EQ(app_.m_CycleScrollDirPath, dirPath());
    EXPECT_TRUE(log.has("begin CycleImg"));
    EXPECT_TRUE(log.has("--200---{"));
    EXPECT_TRUE(log.has("Content-Type: application/zip"));
    EXPECT_TRUE(log.has("CusCoreEventEx nsAction:downloadcycle label:official_0"));

    app_.reloadCycleScrollView();
    EXPECT_FALSE(view_->isHidden());
    // Three pages: buttons 2, 3, 4 for pages 0, 1, 2; the first one checked.
    EXPECT_TRUE(buttons_[0]->isHidden());
    EXPECT_FALSE(buttons_[1]->isHidden());
    EXPECT_FALSE(buttons_[3]->isHidden());
    EXPECT_TRUE(buttons_[4]->isHidden());
    // m_idxIndicatorN is the page that button N stands for, counted from 0. Button 2 therefore
    // shows page 0 and button 4 page 2.
    EXPECT_EQ(app_.m_idxIndicator2, 0);
    EXPECT_EQ(app_.m_idxIndicator4, 2);
    EXPECT_EQ(imageOf(2), "indicatorChecked");
    EXPECT_EQ(imageOf(3), "indicatorUnChecked");
    EXPECT_FALSE(buttons_[1]->icon().isNull());

    // The last page's indicator: that page, then the next tick returns to page 0.
    buttons_[3]->click();
    // makeWindow connects no button itself, so the handler is also called directly.
    app_.btnIndicator4Clicked();
    // Page 2 begins at 2 * 520 = 1040, one view width per page. The target is checked because the
    // content itself gets there only as the animation runs.
    EXPECT_EQ(view_->scrollTarget(), QPoint(2 * 520, 0));
    EXPECT_EQ(imageOf(4), "indicatorChecked");
    EXPECT_EQ(imageOf(2), "indicatorUnChecked");
    // No event loop runs between the tick and the checks, so the origin has to be 0 as soon as
    // tick() returns.
    timers_.tick();
    EXPECT_EQ(view_->contentOrigin(), QPoint(0, 0));
    EXPECT_EQ(imageOf(2), "indicatorChecked");
    EXPECT_EQ(imageOf(4), "indicatorUnChecked");

    // A picture of the window's carousel on the first page, indicators included.
    timers_.tick();
    // Button 2 stands for page 0 here. Waiting until the origin meets the target keeps the picture
    // from showing a half-scrolled page.
    app_.btnIndicator2Clicked();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view_->contentOrigin() == view_->scrollTarget(); },
                                CycleScrollView::kScrollAnimationMs + 10000));
    window_.setStyleSheet("background: white;");
    window_.show();
    // Ten pixels around the view on the left, top and right, and down to y = 346, which takes in
    // the buttons ending at 334.
    QImage shot = window_.grab(QRect(30, 66, 540, 280)).toImage();
    test::TempDir scratch;
    // Unset or empty, the picture goes to the scratch folder.
    const char *shots = std::getenv("HOIST_SCREENSHOT_DIR");
    const std::string folder = shots && *shots ? shots : scratch.path();
    fs::create_directories(folder);
    EXPECT_TRUE(shot.save(QString::fromStdString(folder + "/carousel_screenshot.png")));
}

// However many pages, the dots in use stand at one pitch centred under the carousel, each is
// named after the page it shows ("Page 2 of 3", the carousel after the page on screen), and
// the page on screen is drawn in the bar's colour.
class CarouselIndicatorTest : public CarouselPackageTest,
                              public ::testing::WithParamInterface<int> {};

// Writes the sample entries as loose files and loads that folder directly, so neither the server
// nor the unpacking takes part.
TEST_P(CarouselIndicatorTest, DotsAtOnePitchNamedByPageInTheBarColour) {
    if (!englishRun())
        GTEST_SKIP() << "English run only";
    const int pages = GetParam();
    test::TempDir package;
    for (const auto &entry : test::samplePackageEntries(pages, 520, 236))
        package.write(entry.name, entry.content);
    // The colour is text with decimal red, green and blue; the same three numbers are expected at
    // the centre of the current page's dot.
    app_.dictRead = InstallerConfig(
        platform::PlistDictionary{{"productID", "carousel"}, {"barcolor", "200,30,90"}});
    view_->loadCycleData(QString::fromStdString(package.path()));
    app_.reloadCycleScrollView();
    std::vector<QPushButton *> shown;
    for (QPushButton *button : buttons_) {
        if (!button->isHidden())
            shown.push_back(button);
    }
    ASSERT_EQ(static_cast<int>(shown.size()), pages);
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i]->x() - shown[i - 1]->x(), 22) << "dot " << i;
    // QRect's right() is left + width - 1. Two centred dots would stand at 283 and 305, giving
    // (283 + 316) / 2 = 299, and the view's centre is (40 + 559) / 2 = 299. The positions from
    // makeWindow cannot centre an even number of dots, so those have to move. The tolerance of 1
    // is for integer rounding.
    const int middle = (shown.front()->geometry().left() + shown.back()->geometry().right()) / 2;
    EXPECT_NEAR(middle, view_->geometry().center().x(), 1);
    const int32_t *indices[] = {&app_.m_idxIndicator1, &app_.m_idxIndicator2, &app_.m_idxIndicator3,
                                &app_.m_idxIndicator4, &app_.m_idxIndicator5};
    for (size_t b = 0; b < buttons_.size(); ++b) {
        if (buttons_[b]->isHidden())
            continue;
        // The index counts from 0 and the spoken name from 1: index 1 of 3 pages reads "Page 2 of
        // 3".
        const QString expected = QStringLiteral("Page %1 of %2").arg(*indices[b] + 1).arg(pages);
        EXPECT_EQ(buttons_[b]->accessibleName(), expected) << "button " << b + 1;
        // Asking for a pixel ratio of 1.0 gives a 12 x 12 image, where (6, 6) lies in the middle
        // of the dot.
        const QImage dot = buttons_[b]->icon().pixmap(QSize(12, 12), 1.0).toImage();
        const QColor centre = dot.pixelColor(6, 6);
        // Nothing has scrolled since the load, so page 0 is the one on screen.
        if (*indices[b] == 0)
            EXPECT_EQ(centre, QColor(200, 30, 90)) << "the page on screen, button " << b + 1;
        else
            EXPECT_EQ(centre, QColor(0x8e, 0x8e, 0x93)) << "another page, button " << b + 1;
    }
    EXPECT_EQ(view_->accessibleName(), QStringLiteral("Page 1 of %1").arg(pages));
    // A single page has no page 1 to move to.
    if (pages > 1) {
        view_->setCyCleCurPage(1);
        EXPECT_EQ(view_->accessibleName(), QStringLiteral("Page 2 of %1").arg(pages));
    }
}

// Range excludes its end, so this runs 1 to 5 pages, as many as there are buttons.
INSTANTIATE_TEST_SUITE_P(OneToFivePages, CarouselIndicatorTest, ::testing::Range(1, 6));

// Nothing is served, so the handler answers 404. English is itself the fallback language, which is
// why one request has to be the end of it.
TEST_F(CarouselPackageTest, NotFoundForEnglishEndsTheAttempt) {
    if (!englishRun())
        GTEST_SKIP() << "English run only";
    configureAddress();
    LogCapture log;
    app_.beginDownloadCycleImg();
    settle(1);
    QTest::qWait(100);  // time for a retry that must not come
    EXPECT_EQ(requests(), std::vector<std::string>{"cyclescroll-en.zip"});
    EXPECT_FALSE(view_->canLoad());
    EXPECT_TRUE(log.has("--404---"));
}

TEST_F(CarouselPackageTest, TranslatedLanguageFallsBackToEnglishOnceAfterNotFound) {
    if (platform::Bundle::main()->language() != "fr")
        GTEST_SKIP() << "French run only";
    // Only the English package exists, so the French request gets 404. settle(2) waits for both
    // requests, and the list then proves their order.
    serve("cyclescroll-en.zip", {200, test::makeZip(test::samplePackageEntries(2))});
    configureAddress();
    app_.beginDownloadCycleImg();
    settle(2);
    EXPECT_EQ(requests(), (std::vector<std::string>{"cyclescroll-fr.zip", "cyclescroll-en.zip"}));
    EXPECT_TRUE(view_->canLoad());
    EXPECT_EQ(view_->page(), 2);
}

TEST_F(CarouselPackageTest, TranslatedLanguagePackageNeedsNoFallback) {
    if (platform::Bundle::main()->language() != "fr")
        GTEST_SKIP() << "French run only";
    serve("cyclescroll-fr.zip", {200, test::makeZip(test::samplePackageEntries(1))});
    configureAddress();
    app_.beginDownloadCycleImg();
    settle(1);
    // settle(1) is satisfied by the first request; the pause gives a needless English one time to
    // show up in the list.
    QTest::qWait(100);
    EXPECT_EQ(requests(), std::vector<std::string>{"cyclescroll-fr.zip"});
    EXPECT_EQ(view_->page(), 1);
}

TEST_F(CarouselPackageTest, ArabicIndicatorsCountFromTheOtherEnd) {
    if (platform::Bundle::main()->language() != "ar")
        GTEST_SKIP() << "Arabic run only";
    serve("cyclescroll-ar.zip", {200, test::makeZip(test::samplePackageEntries(3))});
    configureAddress();
    app_.beginDownloadCycleImg();
    settle(1);
    EXPECT_EQ(requests(), std::vector<std::string>{"cyclescroll-ar.zip"});
    app_.reloadCycleScrollView();
    // Three pages still use buttons 2 to 4, but the page is now 4 minus the button number: button
    // 4 has page 0 and button 2 has page 2.
    EXPECT_EQ(app_.m_idxIndicator4, 0);
    EXPECT_EQ(app_.m_idxIndicator3, 1);
    EXPECT_EQ(app_.m_idxIndicator2, 2);
    EXPECT_EQ(imageOf(4), "indicatorChecked");  // page 0 is on the right
    app_.btnIndicator2Clicked();
    // Only the indicators are mirrored: page 2 still lies two page widths to the right in the
    // content.
    EXPECT_EQ(view_->scrollTarget().x(), 2 * view_->pageSize().width());
    EXPECT_EQ(imageOf(2), "indicatorChecked");
}

TEST_F(CarouselPackageTest, WithoutAddressOnlyALocalSkinIsShown) {
    if (!englishRun())
        GTEST_SKIP() << "English run only";
    LogCapture log;
    app_.beginDownloadCycleImg();  // no skin folder: nothing happens, nothing is created
    EXPECT_FALSE(view_->canLoad());
    EXPECT_FALSE(fs::exists(support()));
    EXPECT_TRUE(requests().empty());

    std::string skin = support() + "/cyclescroll_skin";
    for (const auto &entry : test::samplePackageEntries(2)) {
        ASSERT_TRUE(platform::createDirectories(skin));
        std::ofstream(skin + "/" + entry.name, std::ios::binary) << entry.content;
    }
    // No settle() here: with a skin folder the pages are loaded before the call returns, and the
    // checks follow at once.
    app_.beginDownloadCycleImg();
    EXPECT_EQ(app_.m_CycleScrollDirPath, skin);
    EXPECT_TRUE(view_->canLoad());
    EXPECT_EQ(view_->page(), 2);
    EXPECT_TRUE(log.has("begin CycleImg"));
}

// The description with one more key whose value nests 40,000 arrays (173 KB of text).
test::ZipFixtureEntry deeplyNested(test::ZipFixtureEntry description) {
    std::string deep = "<key>deep</key>";
    for (int i = 0; i < 40000; ++i)
        deep += "<array>";
    for (int i = 0; i < 40000; ++i)
        deep += "</array>";
    // Inserted before the last "</dict>", the end of the outermost dictionary, so the text stays
    // well formed and the depth is all that is wrong with it. The entry passed in has to contain
    // that tag, since insert throws for the position rfind returns when it finds nothing.
    description.content.insert(description.content.rfind("</dict>"), deep);
    return description;
}

// The limit in the expected log lines, 67108864 bytes, is 64 of these. The 64-bit type matters
// because 3072 of them, 3221225472, do not fit a 32-bit int.
constexpr uint64_t kMiB = 1 << 20;

// The 300 spare entries alone exceed the limit of 256, however many pages come with them.
std::vector<test::ZipFixtureEntry> manyEntries(std::vector<test::ZipFixtureEntry> pages) {
    for (int i = 0; i < 300; ++i)
        pages.push_back({"spare" + std::to_string(i) + ".txt", "x"});
    return pages;
}

// Packages that must not be shown: what is logged, and whether the package stays.
TEST_F(CarouselPackageTest, BadPackagesAreLoggedAndNotShown) {
    if (!englishRun())
        GTEST_SKIP() << "English run only";
    auto pages = test::samplePackageEntries(2);
    // Adds the bad entry to an otherwise good package, so that entry is the reason for the
    // refusal.
    auto with = [&](std::vector<test::ZipFixtureEntry> extra) {
        auto all = pages;
        all.insert(all.end(), extra.begin(), extra.end());
        return test::makeZip(all);
    };
    // `logged` is a part of a log line. `packageKept` tells the two kinds of failure apart: the
    // ZIP stays when unpacking is refused, and is gone when it was unpacked but its description
    // could not be loaded.
    struct Case {
        const char *name;
        std::string body;
        const char *logged;
        bool packageKept;
    } cases[] = {
        {"not a zip", "<html>oops</html>", "Failed to unZipCycleScroll unzip : not a readable ZIP",
         true},
        {"parent entry", with({{"../escape.txt", "x"}}), "has an unsafe name", true},
        {"deep parent entry", with({{"a/../../escape.txt", "x"}}), "has an unsafe name", true},
        {"absolute entry", with({{"/tmp/escape.txt", "x"}}), "has an unsafe name", true},
        {"symbolic link", with({{"link", "..", true}}), "is a symbolic link", true},
        {"no description", test::makeZip({pages[1]}), "CycleScroll.txt not loaded", false},
        // 3 GiB of zeros in a 3 MiB package; then one that declares 1 KiB and unpacks to 256 MiB.
        {"zip bomb", test::zipBomb("page1.png", 3072 * kMiB, 3072 * kMiB),
         "takes the archive past 67108864 bytes", true},
        {"zip bomb declaring little", test::zipBomb("page1.png", 256 * kMiB, 1024),
         "takes the archive past 67108864 bytes", true},
        {"too many entries", test::makeZip(manyEntries(pages)), "more than 256 entries", true},
        {"description nested 40,000 deep", test::makeZip({deeplyNested(pages[0]), pages[1]}),
         "CycleScroll.txt not loaded", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serve("cyclescroll-en.zip", {200, c.body});
        configureAddress();
        LogCapture log;
        // All cases share one fixture and its growing request list, so each waits for one request
        // more than there were before it.
        size_t before = requests().size();
        app_.onDownloadCycleImg(server_.url("/c/"), "en");
        settle(before + 1);
        // Puts standard error back before the checks; the captured text can still be read.
        log.restore();
        EXPECT_TRUE(log.has(c.logged)) << log.text();
        EXPECT_EQ(fs::exists(zipPath()), c.packageKept);
        EXPECT_FALSE(view_->canLoad());
        // Both "../escape.txt" and "a/../../escape.txt", taken from the cyclescroll folder, lead
        // to this path. The next line looks one level higher.
        EXPECT_FALSE(fs::exists(support() + "/escape.txt"));
        EXPECT_FALSE(fs::exists(data_.path() + "/escape.txt"));
        EXPECT_FALSE(fs::exists(dirPath() + "/link"));
    }
}

// A package that takes longer than the request's limit but never pauses that long arrives.
TEST_F(CarouselPackageTest, ASlowServerThatKeepsDeliveringIsWaitedFor) {
    if (!englishRun())
        GTEST_SKIP() << "English run only";
    // One piece a second for two seconds more than the idle limit: the whole transfer outlasts the
    // limit while the pauses stay at about one second.
    serve("cyclescroll-en.zip",
          {200, test::makeZip(test::samplePackageEntries(1)), kCyclePackageIdleSeconds + 2});
    configureAddress();
    LogCapture log;
    app_.beginDownloadCycleImg();
    // The body needs more than kCyclePackageIdleSeconds to arrive, hence the longer limit.
    settle(1, 60000);
    log.restore();
    EXPECT_FALSE(log.has("网络不给力")) << log.text();
    EXPECT_TRUE(view_->canLoad());
}

TEST_F(CarouselPackageTest, NoAnswerIsOnlyLogged) {
    if (!englishRun())
        GTEST_SKIP() << "English run only";
    LogCapture log;
    // Nothing normally listens on port 1, so the connection fails. The fixture's server sees no
    // request, which is why the test waits for app_'s children to go instead of calling settle().
    app_.dictRead =
        InstallerConfig(platform::PlistDictionary{{"downloadCycleImg", "http://127.0.0.1:1/"}});
    app_.beginDownloadCycleImg();
    EXPECT_TRUE(QTest::qWaitFor([&] { return app_.findChildren<QObject *>().empty(); }, 15000));
    EXPECT_TRUE(log.has("网络不给力"));
}

TEST_F(CarouselPackageTest, NewPackageReplacesTheOldOne) {
    if (!englishRun())
        GTEST_SKIP() << "English run only";
    ASSERT_TRUE(platform::createDirectories(dirPath()));
    // The new package has no entry of this name, so its absence later shows that the folder was
    // replaced and not merely unpacked over.
    std::ofstream(dirPath() + "/stale.png") << "old";
    serve("cyclescroll-en.zip", {200, test::makeZip(test::samplePackageEntries(1))});
    configureAddress();
    app_.beginDownloadCycleImg();
    settle(1);
    EXPECT_FALSE(fs::exists(dirPath() + "/stale.png"));
    EXPECT_TRUE(fs::exists(dirPath() + "/page1.png"));
}

}  // namespace
}  // namespace hoist
