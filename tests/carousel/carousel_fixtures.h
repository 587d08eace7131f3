#pragma once
// Fixtures of the carousel tests: small page images, description files, packages (ZIP archives
// from tests/support/zip_builder.h), the Qt application and a timer source driven by hand.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/plist.h"
#include "platform/ui/timer.h"
#include "tests/support/zip_bomb.h"
#include "tests/support/zip_builder.h"

namespace hoist::test {

// PNG bytes of a plain picture.
std::string pngBytes(int width, int height, QColor color);

// XML text of a description dictionary.
std::string descriptionXml(const platform::PlistDictionary &description);

// A description of `pages` pages named pageN.png with captions.
platform::PlistDictionary sampleDescription(int pages);

// The entries of a package with `pages` pages of width x height, CycleScroll.txt included.
std::vector<ZipFixtureEntry> samplePackageEntries(int pages, int width = 300, int height = 150);

// The process's QApplication (offscreen), made on first use.
QApplication &application();

class ManualTimer;
// Timers that fire only when a test says so.
class ManualTimerSource : public platform::ui::TimerSource {
  public:
    std::unique_ptr<platform::ui::Timer> scheduleRepeating(double seconds,
                                                           std::function<void()> tick) override;
    // Fires the newest valid timer; false when none is valid.
    bool tick();
    double lastInterval() const { return lastInterval_; }
    int scheduled() const { return scheduled_; }

  private:
    friend class ManualTimer;
    ManualTimer *current_ = nullptr;
    double lastInterval_ = 0;
    int scheduled_ = 0;
};

}  // namespace hoist::test
