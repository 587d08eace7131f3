#pragma once
// What the installer asks about the machine: the kernel's build description, the system
// version and the machine model. Behind an interface so tests can describe any machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct OperatingSystemVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
};

class SystemInformation {
  public:
    virtual ~SystemInformation() = default;
    // The uname version text followed by the machine in the Darwin style
    // ("... RELEASE_X86_64" on x86-64, "RELEASE_ARM64" on arm64).
    virtual std::string kernelBuildDescription() const = 0;
    // VERSION_ID of /etc/os-release as major.minor.patch; 0.0.0 when unavailable.
    virtual OperatingSystemVersion operatingSystemVersion() const = 0;
    // The raw model bytes (DMI product name, else the device-tree model); none when absent.
    virtual std::optional<std::string> machineModel() const = 0;
    virtual bool processIsTranslated() const { return false; }

    // The running machine.
    static SystemInformation &current();
};

// "12" -> 12.0.0, "22.04" -> 22.4.0, "1.2.3.4" -> 1.2.3; 0.0.0 without a leading number.
OperatingSystemVersion parseVersionId(std::string_view text);
// VERSION_ID=... of an os-release text (quotes removed), or none.
std::optional<std::string> osReleaseVersionId(std::string_view osRelease);
// The Darwin-style machine suffix for a uname machine name ("x86_64" -> "RELEASE_X86_64").
std::string darwinMachineSuffix(std::string_view machine);

}  // namespace platform
