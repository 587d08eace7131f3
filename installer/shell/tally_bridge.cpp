#include "installer/shell/tally_bridge.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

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

// The close gate. Every call into the library holds gateLock shared for the length of the
// call; tally_close sets gateClosed and then takes the lock exclusively, so it waits for the
// calls in progress and every later call sees the gate closed. Calls test the flag before
// they queue for the lock too, so a stream of events cannot keep the close waiting.
std::shared_mutex gateLock;
std::atomic<bool> gateClosed{false};  // any thread; set by tally_close

// Holds the gate open for one call into the library, or finds it closed.
class GatePass {
  public:
    GatePass() {
        if (!gateClosed.load())
            lock_ = std::shared_lock<std::shared_mutex>(gateLock);
    }
    bool open() const { return lock_.owns_lock() && !gateClosed.load(); }

  private:
    std::shared_lock<std::shared_mutex> lock_;
};

bool isContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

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

std::string tally_label(const char *label) {
    std::string text = label != nullptr ? label : "";
    size_t characters = 0;
    size_t continuation = 0;  // continuation bytes since the last character began
    for (size_t i = 0; i < text.size(); ++i) {
        // A character begins at a lead byte. Stray continuation bytes count as a character
        // every four, so broken text is cut at a bounded length too.
        const bool begins =
            !isContinuationByte(static_cast<unsigned char>(text[i])) || i == 0 || continuation == 3;
        continuation = begins ? 0 : continuation + 1;
        if (begins && ++characters > kTallyLabelLimit) {
            text.resize(i);  // before the first byte of the character past the limit
            break;
        }
    }
    return text;
}

void tally_core_event(const char *action, const char *label) {
    GatePass gate;
    if (!gate.open())
        return;
    auto fn = reinterpret_cast<TallyCoreEventExFn>(entry(coreEventEntry, "TallyCoreEventEx"));
    if (fn != nullptr)
        fn("downloadbehavior", action, tally_label(label).c_str(), 0, nullptr, 0);
}

void tally_close() {
    if (gateClosed.exchange(true))
        return;
    std::unique_lock<std::shared_mutex> gate(gateLock);  // the calls in progress have returned
    auto fn = reinterpret_cast<TallyCloseFn>(entry(closeEntry, "TallyClose"));
    if (fn != nullptr)
        fn();
}

bool tally_initialize(const char *measurement, const char *productId, const char *productGuid) {
    GatePass gate;
    if (!gate.open())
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
    gateClosed.store(false);
}

}  // namespace hoist
