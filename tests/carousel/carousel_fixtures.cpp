/*
 * Builds carousel packages in memory and puts a clock the test drives in place of real timers.
 * samplePackageEntries joins the text of sampleDescription with one PNG for each page, so the file
 * names in both must agree. ManualTimerSource hands each timer to the caller and keeps a raw
 * pointer to the newest; tick fires through that pointer, and a dying timer writes back to the
 * source, so the source must outlive its timers.
 */
#include "tests/carousel/carousel_fixtures.h"

#include <QBuffer>

namespace hoist::test {

std::string pngBytes(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string descriptionXml(const platform::PlistDictionary &description) {
    return platform::plistToXml(platform::PlistValue(description));
}

platform::PlistDictionary sampleDescription(int pages) {
    platform::PlistDictionary description{{"CycleNum", pages}};
    for (int d = 1; d <= pages; ++d) {
        std::string n = std::to_string(d);
        // Keys and pictures count from 1: d = 2 gives CycleImg2 = "page2.png", the name
        // samplePackageEntries gives the second picture.
        description["CycleImg" + n] = "page" + n + ".png";
        description["CycleText" + n] = "Caption " + n;
        description["CycleFontSize" + n] = 18;
        description["CycleRect" + n] = "10,20,200,30";
        description["CycleColor" + n] = "255,255,255,255";
    }
    return description;
}

std::vector<ZipFixtureEntry> samplePackageEntries(int pages, int width, int height) {
    const QColor colors[] = {QColor(0x4f, 0x46, 0xe5), QColor(0x05, 0x96, 0x69),
                             QColor(0xf9, 0x73, 0x16)};
    std::vector<ZipFixtureEntry> entries{
        {"CycleScroll.txt", descriptionXml(sampleDescription(pages))}};
    for (int d = 1; d <= pages; ++d) {
        entries.push_back(
            {"page" + std::to_string(d) + ".png", pngBytes(width, height, colors[(d - 1) % 3])});
    }
    return entries;
}

QApplication &application() {
    // QApplication keeps referring to argc and argv after its constructor, so they are static. The
    // platform variable is set first because the constructor reads it.
    static int argc = 1;
    static char name[] = "carousel_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

class ManualTimer : public platform::ui::Timer {
  public:
    ManualTimer(ManualTimerSource &source, std::function<void()> tick)
        : source_(source), tick_(std::move(tick)) {}
    ~ManualTimer() override {
        // An older timer that dies after a newer one was scheduled must not clear the newer one's
        // pointer.
        if (source_.current_ == this)
            source_.current_ = nullptr;
    }
    void fire() override {
        if (valid_)
            tick_();
    }
    void invalidate() override { valid_ = false; }
    bool isValid() const override { return valid_; }

  private:
    ManualTimerSource &source_;
    std::function<void()> tick_;
    bool valid_ = true;
};

std::unique_ptr<platform::ui::Timer> ManualTimerSource::scheduleRepeating(
    double seconds, std::function<void()> tick) {
    auto timer = std::make_unique<ManualTimer>(*this, std::move(tick));
    current_ = timer.get();
    lastInterval_ = seconds;
    ++scheduled_;
    return timer;
}

bool ManualTimerSource::tick() {
    // An invalidated newest timer gives false even while an older one is still valid.
    if (current_ == nullptr || !current_->isValid())
        return false;
    current_->fire();
    return true;
}

}  // namespace hoist::test
