/*
 * Keeps the host's choices for the process: an atomic off switch, and a name and version behind
 * one lock. telemetryOff() joins the switch with two environment variables, so clearing the switch
 * does not override them. The name and version stay here until applyHostAppInfo() copies them over
 * the caller's strings.
 */
#include "telemetry/tally_settings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace tally {

namespace {

std::atomic<bool> offByHost{false};  // any thread, through TallyDisable

std::mutex appInfoLock;  // guards the two below
// Empty until the host sets it; an empty string it did set still replaces the caller's value.
std::optional<std::string> hostName;
std::optional<std::string> hostVersion;

bool switchedOn(const char *variable) {
    const char *value = std::getenv(variable);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

bool telemetryOff() {
    return offByHost.load() || switchedOn("DO_NOT_TRACK") || switchedOn("TALLY_DISABLE");
}

void setTelemetryOff(bool off) {
    offByHost.store(off);
}

void setHostAppInfo(const char *name, const char *version) {
    std::lock_guard<std::mutex> guard(appInfoLock);
    if (name != nullptr) {
        hostName = name;
    }
    if (version != nullptr) {
        hostVersion = version;
    }
}

void applyHostAppInfo(std::string &name, std::string &version) {
    std::lock_guard<std::mutex> guard(appInfoLock);
    if (hostName) {
        name = *hostName;
    }
    if (hostVersion) {
        version = *hostVersion;
    }
}

}  // namespace tally
