#include "tests/carousel/carousel_fixtures.h"

#include <zlib.h>

#include <QBuffer>

namespace hoist::test {

namespace {

void put(std::string &out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string makeZip(const std::vector<ZipFixtureEntry> &entries) {
    std::string archive, directory;
    for (const auto &entry : entries) {
        auto crc = crc32(0, reinterpret_cast<const Bytef *>(entry.content.data()),
                         static_cast<uInt>(entry.content.size()));
        uint32_t mode = entry.symbolicLink ? 0120777 : 0100644;
        size_t offset = archive.size();
        put(archive, 0x04034b50, 4);
        put(archive, 10, 2);  // version needed
        put(archive, 0, 2);   // flags
        put(archive, 0, 2);   // stored
        put(archive, 0, 4);   // time and date
        put(archive, crc, 4);
        put(archive, entry.content.size(), 4);
        put(archive, entry.content.size(), 4);
        put(archive, entry.name.size(), 2);
        put(archive, 0, 2);
        archive += entry.name + entry.content;

        put(directory, 0x02014b50, 4);
        put(directory, 0x031e, 2);  // made by: Unix, 3.0
        put(directory, 10, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 4);
        put(directory, crc, 4);
        put(directory, entry.content.size(), 4);
        put(directory, entry.content.size(), 4);
        put(directory, entry.name.size(), 2);
        put(directory, 0, 2);  // extra
        put(directory, 0, 2);  // comment
        put(directory, 0, 2);  // disk
        put(directory, 0, 2);  // internal attributes
        put(directory, static_cast<uint64_t>(mode) << 16, 4);
        put(directory, offset, 4);
        directory += entry.name;
    }
    size_t directoryOffset = archive.size();
    archive += directory;
    put(archive, 0x06054b50, 4);
    put(archive, 0, 2);
    put(archive, 0, 2);
    put(archive, entries.size(), 2);
    put(archive, entries.size(), 2);
    put(archive, directory.size(), 4);
    put(archive, directoryOffset, 4);
    put(archive, 0, 2);
    return archive;
}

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
    if (current_ == nullptr || !current_->isValid())
        return false;
    current_->fire();
    return true;
}

}  // namespace hoist::test
