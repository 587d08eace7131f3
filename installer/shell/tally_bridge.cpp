#include "installer/shell/tally_bridge.h"

#include <dlfcn.h>

#include <atomic>

#include "installer/shell/tally_settings.h"
#include "platform/core/bundle.h"

namespace hoist {
namespace {

using TallyInitializeFn = int (*)(const char *, const char *, const char *);
using TallyCoreEventExFn = void (*)(const char *, const char *, const char *, int, const char **,
                                    int);
using TallyCloseFn = void (*)();

// Filled lazily from any thread: each item is an atomic that two racing fills set to the
// same value, so no lock is needed.
std::atomic<void *> libraryHandle{nullptr};
std::atomic<void *> initializeEntry{nullptr};
std::atomic<void *> coreEventEntry{nullptr};
std::atomic<void *> closeEntry{nullptr};
std::string libraryPathOverride;

// Set by the exit path's tally_close; from then on hoist sends nothing, whatever thread asks.
std::atomic<bool> closed{false};  // any thread

std::string libraryPath() {
    if (!libraryPathOverride.empty())
        return libraryPathOverride;
    const platform::Bundle *bundle = platform::Bundle::main();
    return bundle ? bundle->executableFolder() + "/libTally.so" : std::string();
}

void *entry(std::atomic<void *> &slot, const char *name) {
    void *address = slot.load(std::memory_order_acquire);
    if (address == nullptr) {
        address = tally_symbol(name);
        if (address != nullptr)
            slot.store(address, std::memory_order_release);
    }
    return address;
}

}  // namespace

void *tally_symbol(const char *name) {
    void *handle = libraryHandle.load(std::memory_order_acquire);
    if (handle == nullptr) {
        const std::string path = libraryPath();
        if (path.empty())
            return nullptr;
        handle = dlopen(path.c_str(), RTLD_NOW);
        if (handle == nullptr)
            return nullptr;  // tried again on the next call
        void *expected = nullptr;
        if (!libraryHandle.compare_exchange_strong(expected, handle, std::memory_order_acq_rel)) {
            dlclose(handle);  // another thread won; the library stays loaded through its handle
            handle = expected;
        }
    }
    return dlsym(handle, name);
}

void tally_core_event(const char *action, const char *label) {
    if (closed.load())
        return;
    auto fn = reinterpret_cast<TallyCoreEventExFn>(entry(coreEventEntry, "TallyCoreEventEx"));
    if (fn != nullptr)
        fn("downloadbehavior", action, label != nullptr ? label : "", 0, nullptr, 0);
}

void tally_close() {
    if (closed.exchange(true))
        return;
    auto fn = reinterpret_cast<TallyCloseFn>(entry(closeEntry, "TallyClose"));
    if (fn != nullptr)
        fn();
}

bool tally_initialize(const char *measurement, const char *productId, const char *productGuid) {
    if (closed.load())
        return false;
    auto fn = reinterpret_cast<TallyInitializeFn>(entry(initializeEntry, "TallyInitialize"));
    if (fn == nullptr)
        return false;
    fn(measurement, productId, productGuid);
    return true;
}

const char *tally_measurement() {
    return HOIST_TALLY_MEASUREMENT_STRING;
}

void tally_set_library_path_for_testing(const std::string &path) {
    libraryPathOverride = path;
    // The next call loads the library from the new path; a library loaded before stays
    // mapped (its handle is dropped, never closed), so no address taken from it dangles.
    libraryHandle.store(nullptr);
    initializeEntry.store(nullptr);
    coreEventEntry.store(nullptr);
    closeEntry.store(nullptr);
}

void tally_reopen_for_testing() {
    closed.store(false);
}

}  // namespace hoist
