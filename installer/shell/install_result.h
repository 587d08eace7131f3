#pragma once
// The installer's own result codes: what a run or an installation ends with (stored in
// m_nFinishedResult, shown by the result view, sent as the label of "installfailed") and the
// two labels of "preStartInstall" that are never stored. The download engine's codes
// (installer/dlengine/dlengine.h) share the field; they are never below -2000.

#include <cstdint>
#include <string>

namespace hoist {

enum InstallResult : int32_t {
    kArchiveReady = -2000,        // label only: a verified archive was already on disk
    kProductRunning = -2001,      // label only: the product runs when the installation starts
    kDigestMismatch = -3001,      // no expected digest, digest not computable or different,
                                  // or a signature that does not verify
    kUnpackFailed = -3002,        // the archive was refused or could not be unpacked
    kOldCopyNotRemoved = -3003,   // the existing copy could not be replaced
    kShellMissing = -3004,        // /bin/sh is not an executable file
    kAdminRemovalFailed = -3006,  // replacing the old copy with administrator rights failed
    kAdminUnpackFailed = -3007,   // unpacking with administrator rights failed
};

struct InstallResultMeaning {
    InstallResult code;
    const char *text;
    // The result view's installation-failure message (a link to the download folder) rather
    // than the download-failure message (a link to the archive address).
    bool installationFailure;
};

inline constexpr InstallResultMeaning kInstallResultMeanings[] = {
    {kArchiveReady, "a verified archive was already downloaded and is installed at once", false},
    {kProductRunning, "the product is running; the installation waits for it to quit", false},
    {kDigestMismatch, "the archive's digest or signature is missing or does not match", false},
    {kUnpackFailed, "the archive was refused or could not be unpacked", true},
    {kOldCopyNotRemoved, "the existing copy in Applications could not be replaced", true},
    {kShellMissing, "/bin/sh is not an executable file", true},
    {kAdminRemovalFailed, "replacing the existing copy with administrator rights failed", false},
    {kAdminUnpackFailed, "unpacking with administrator rights failed", false},
};

// A short English text for an installer result code; nullptr for codes of others.
inline const char *install_result_text(int32_t code) {
    for (const InstallResultMeaning &meaning : kInstallResultMeanings) {
        if (meaning.code == code)
            return meaning.text;
    }
    return nullptr;
}

// Whether the result view shows the installation-failure message for `code`.
inline bool isInstallationFailure(int32_t code) {
    for (const InstallResultMeaning &meaning : kInstallResultMeanings) {
        if (meaning.code == code)
            return meaning.installationFailure;
    }
    return false;
}

// The code as an event label ("-3003").
inline std::string resultLabel(int32_t code) {
    return std::to_string(code);
}

}  // namespace hoist
