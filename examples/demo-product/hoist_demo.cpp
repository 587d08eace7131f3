// Hoist Demo: the small product the demo installs. It shows a window while a display is
// there and otherwise simply stays running, so that the installer sees it start. Either way
// it ends after HOIST_DEMO_LINGER seconds (default 5; 0 keeps it running until it is told to
// stop). With HOIST_DEMO_REPORT set it appends one line about itself to that file, which is
// how the demo and the tests learn that the installed copy really ran.

#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr int kDefaultLingerSeconds = 5;

std::filesystem::path executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

// The edition marker of the archive this copy came from ("official" or "release").
std::string readEdition() {
    std::ifstream in(executablePath().parent_path().parent_path() / "Resources" / "edition.txt");
    std::string edition;
    if (!in || !std::getline(in, edition))
        return "unknown";
    return edition;
}

int lingerSeconds() {
    const char *text = std::getenv("HOIST_DEMO_LINGER");
    if (!text || !*text)
        return kDefaultLingerSeconds;
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 86400)
        return kDefaultLingerSeconds;
    return static_cast<int>(value);
}

bool displayAvailable() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
           std::getenv("QT_QPA_PLATFORM");
}

void reportStart(const std::string &edition, bool windowed) {
    const char *reportPath = std::getenv("HOIST_DEMO_REPORT");
    if (!reportPath || !*reportPath)
        return;
    std::ofstream out(reportPath, std::ios::app);
    // The wall-clock time of the start lets a benchmark measure launch-to-running.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    out << "started pid=" << getpid() << " edition=" << edition << std::fixed
        << " time=" << std::chrono::duration<double>(now).count()
        << " window=" << (windowed ? "yes" : "no") << " exe=" << executablePath().string() << "\n";
    if (!out)
        std::cerr << "Hoist Demo: cannot write the report file " << reportPath << "\n";
}

int runHeadless(int linger) {
    if (linger == 0) {
        for (;;)
            pause();  // until a signal ends the process
    }
    std::this_thread::sleep_for(std::chrono::seconds(linger));
    return 0;
}

int runWindowed(int argc, char **argv, const std::string &edition, int linger) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Hoist Demo");
    auto *layout = new QVBoxLayout(&window);
    auto *title = new QLabel("<h2>Hoist Demo is running</h2>");
    auto *detail = new QLabel(QString("Installed by hoist — %1 edition").arg(edition.c_str()));
    title->setAlignment(Qt::AlignCenter);
    detail->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(detail);
    window.resize(420, 180);
    window.show();
    if (linger > 0)
        QTimer::singleShot(linger * 1000, &app, &QApplication::quit);
    return app.exec();
}

}  // namespace

int main(int argc, char **argv) {
    const std::string edition = readEdition();
    const int linger = lingerSeconds();
    const bool windowed = displayAvailable();
    reportStart(edition, windowed);
    std::cout << "Hoist Demo (" << edition << ") started" << std::endl;
    return windowed ? runWindowed(argc, argv, edition, linger) : runHeadless(linger);
}
