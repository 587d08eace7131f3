// A host for the exit test: threads keep sending events through the controller's wrappers
// (user defaults, the telemetry bridge, the library) while the main thread takes the one exit
// path, delayExitAPP, with the real end of the process.
//
//   exit_race_host <bundle> <pause in microseconds> <senders>
//
// It never returns from main: the exit path ends the process with status 0. Status 3 means
// the exit path returned.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "installer/shell/app_delegate.h"
#include "installer/shell/event_names.h"
#include "platform/core/bundle.h"

namespace {

// A static object as the installer has them (user defaults, the main bundle): its destructor
// would run under the senders if the process ended through exit().
struct StaticWitness {
    ~StaticWitness() { std::fputs("static destructors ran\n", stderr); }
} witness;

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4)
        return 2;
    platform::Bundle::setMainBundlePath(argv[1]);
    const std::chrono::microseconds pause(std::atoll(argv[2]));
    const int senders = std::atoi(argv[3]);

    hoist::AppServices services = hoist::AppServices::system();
    services.pause = [pause](double) { std::this_thread::sleep_for(pause); };
    // Never destroyed: the senders use it until the process ends.
    auto *app = new hoist::AppDelegate(services);
    app->dictRead = hoist::InstallerConfig(platform::PlistDictionary{{"productID", "exitrace"}});
    app->m_BundleVersion = "1.0.0";

    std::atomic<int> sent{0};
    for (int i = 0; i < senders; ++i) {
        std::thread([app, &sent, i] {
            for (;;) {
                app->CusCoreEventEx(hoist::events::kDownloadResult, "failed");
                app->CusCoreEventEx3(hoist::events::kDownloadCycle, "_" + std::to_string(i));
                sent.fetch_add(1);
            }
        }).detach();
    }
    // Every sender is under way before the exit begins.
    while (sent.load() < senders * 4)
        std::this_thread::yield();
    app->delayExitAPP();
    return 3;
}
