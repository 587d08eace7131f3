// The telemetry wrappers every subsystem sends its events through: the first send of an
// action per product and installer version carries "_1st".

#include "installer/shell/app_delegate.h"
#include "installer/shell/event_names.h"
#include "installer/shell/tally_bridge.h"
#include "platform/core/log.h"
#include "platform/core/user_defaults.h"

namespace hoist {

void AppDelegate::CusCoreEventEx(const std::string &action, const char *label) {
    const char *text = label != nullptr ? label : "";
    platform::logFormat("CusCoreEventEx nsAction:%s label:%s", action.c_str(), text);
    const std::string key =
        firstTimeEventKey(action, dictRead.text("productID").value_or(""), m_BundleVersion);
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    if (defaults.boolForKey(key)) {
        tally_core_event(action.c_str(), text);
        return;
    }
    // The marker comes first, so a send that cannot reach the library is never repeated
    // with "_1st".
    defaults.setBool(key, true);
    tally_core_event((action + events::kFirstTimeSuffix).c_str(), text);
}

std::string AppDelegate::editionWord() const {
    return m_bDownloadRelease ? "release" : "official";
}

void AppDelegate::CusCoreEventEx2(const std::string &action) {
    CusCoreEventEx(action, editionWord().c_str());
}

void AppDelegate::CusCoreEventEx3(const std::string &action, const std::string &suffix) {
    CusCoreEventEx(action, (editionWord() + suffix).c_str());
}

}  // namespace hoist
