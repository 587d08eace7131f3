#pragma once
// The actions of every telemetry event the installer sends (category "downloadbehavior").
// The code sends them by these names; tests check them against the collection endpoint's
// rules. Every action but kNewUser is also sent once with kFirstTimeSuffix appended.

#include <array>
#include <string_view>

namespace hoist::events {

inline constexpr const char *kNewUser = "newuser";  // sent straight, never with the suffix
inline constexpr const char *kLaunch = "launch";
inline constexpr const char *kInitialized = "initialized";
inline constexpr const char *kFamilyIntel = "intel";  // the family event is m_Platform's value
inline constexpr const char *kFamilyM1 = "M1";
inline constexpr const char *kSystemVersion = "systemversion";
inline constexpr const char *kModelIdentifier = "modelidentifier";
inline constexpr const char *kClickInstall = "clickinstall";
inline constexpr const char *kPreStartInstall = "preStartInstall";
inline constexpr const char *kStartDownload = "startdownload";
inline constexpr const char *kDownloadPlatform = "downloadplatform";
inline constexpr const char *kOpenPreinstallApp = "openpreinstallapp";
inline constexpr const char *kDownloadFailed = "downloadfailed";
inline constexpr const char *kCompareMd5Failed = "comparemd5failed";
inline constexpr const char *kDownloadSucceeded = "downloadsuccessed";
inline constexpr const char *kDownloadResult = "downloadresult";
inline constexpr const char *kStartInstall = "startInstall";
inline constexpr const char *kInstallFailed = "installfailed";
inline constexpr const char *kInstallFailedInfo = "installfailedinfo";
inline constexpr const char *kInstallSucceeded = "installsuccessed";
inline constexpr const char *kOpenCurInstallApp = "opencurinstallapp";
inline constexpr const char *kLaunchedInstallApp = "launchedinstallapp";
inline constexpr const char *kQuit = "quit";
inline constexpr const char *kDownloadCycle = "downloadcycle";

inline constexpr const char *kFirstTimeSuffix = "_1st";

// Every action above, in the order of the event index.
inline constexpr std::array<std::string_view, 24> kAllActions = {
    kNewUser,
    kLaunch,
    kInitialized,
    kFamilyIntel,
    kFamilyM1,
    kSystemVersion,
    kModelIdentifier,
    kClickInstall,
    kPreStartInstall,
    kStartDownload,
    kDownloadPlatform,
    kOpenPreinstallApp,
    kDownloadFailed,
    kCompareMd5Failed,
    kDownloadSucceeded,
    kDownloadResult,
    kStartInstall,
    kInstallFailed,
    kInstallFailedInfo,
    kInstallSucceeded,
    kOpenCurInstallApp,
    kLaunchedInstallApp,
    kQuit,
    kDownloadCycle,
};

}  // namespace hoist::events
