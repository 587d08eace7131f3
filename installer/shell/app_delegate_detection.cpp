// Machine and system detection: the archive-address prefix and the machine's events.

#include <QString>
#include <algorithm>

#include "installer/shell/app_delegate.h"
#include "installer/shell/event_names.h"
#include "platform/core/system_information.h"

namespace hoist {
namespace {

// The model bytes as an event label: control characters trimmed from both ends, lower case,
// "," replaced by "_" (MacBookPro16,1 gives macbookpro16_1).
std::string modelLabel(const std::string &bytes) {
    size_t begin = 0;
    size_t end = bytes.size();
    auto control = [](char c) {
        // The cast keeps UTF-8 bytes above 0x7f from going negative where char is signed; they
        // would then count as below 0x20 and be trimmed.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    };
    while (begin < end && control(bytes[begin]))
        ++begin;
    while (end > begin && control(bytes[end - 1]))
        --end;
    QString text = QString::fromUtf8(bytes.data() + begin, static_cast<qsizetype>(end - begin));
    return text.toLower().replace(u',', u'_').toStdString();
}

}  // namespace

// Needs dictRead loaded, since the key check and the events read it, and has to run before
// showResultMessage uses m_Platform to pick an archive address.
void AppDelegate::checkHwMachine() {
    const platform::SystemInformation &system = *services_.systemInformation;
    const std::string kernel = system.kernelBuildDescription();
    // Any kernel description without "X86_64", in exactly this case, counts as kFamilyM1.
    m_Platform =
        kernel.find("X86_64") != std::string::npos ? events::kFamilyIntel : events::kFamilyM1;
    CusCoreEventEx(m_Platform, "");

    const platform::OperatingSystemVersion version = system.operatingSystemVersion();
    if (version.major <= 10) {
        // The "old" prefix is taken only if dictRead has each of its keys; one missing key leaves
        // m_Platform and m_bDownloadOld as they were.
        const std::vector<std::string> oldKeys = archiveAddressKeys(m_Platform + "old");
        if (std::all_of(oldKeys.begin(), oldKeys.end(),
                        [this](const std::string &key) { return dictRead.has(key); })) {
            m_Platform += "old";
            m_bDownloadOld = true;
        }
    }
    // Version 10.15.7 gives the label v10_15_7.
    const std::string label = "v" + std::to_string(version.major) + "_" +
                              std::to_string(version.minor) + "_" + std::to_string(version.patch);
    CusCoreEventEx(events::kSystemVersion, label.c_str());

    if (auto model = system.machineModel()) {
        CusCoreEventEx(events::kModelIdentifier, modelLabel(*model).c_str());
    }
}

}  // namespace hoist
