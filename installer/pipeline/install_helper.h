#pragma once
// The install helper's contract: the one program the installer runs with administrator rights
// (through pkexec, once per installation), and how its answer maps to the installer's codes.
//
// Arguments (each option once, in any order, every value one argument):
//   --archive PATH        the verified archive in the user's support folder
//   --applications DIR    the Applications folder
//   --product NAME        init.txt "product"
//   --md5 HEX --sha256 HEX --size N
//                         what the installer verified; the helper's own copy must match
//   --max-unpacked N --min-free N
//                         the unpacking budget and the free-space floor
//   --public-key BASE64 --statement BASE64
//                         with a signed release: the key and the statement file, checked again
//   --desktop-entries DIR optional: after the installation, the product's desktop entry goes
//                         there (made by the helper from the installed bundle; DIR is an
//                         absolute ".../applications" folder only root may change, created
//                         0755 when missing)
//
// A desktop entry that cannot be written does not undo the installation: the helper still
// exits 0, and its line names the problem.
// It works only in an Applications folder that, with every folder above it, no one but root
// may change. It opens the archive without following any link, takes it only as a regular file of
// the invoking user (PKEXEC_UID), copies it into a root-owned 0700 staging folder while hashing it,
// checks the copy, unpacks it there with the in-process extractor, checks the staged bundle,
// exchanges it with the old copy and removes the staging folder on every outcome. It starts no
// other program. Its standard output is one line: the problem, when there is one.

#include <cstdint>
#include <string>
#include <vector>

namespace hoist {

inline constexpr const char *kInstallHelperName = "hoist-install-helper";

// Exit statuses; pkexec keeps 126 and 127 for its own refusals.
inline constexpr int kHelperInstalled = 0;
inline constexpr int kHelperUsage = 2;
inline constexpr int kHelperUnpackFailed = 3;  // nothing changed
inline constexpr int kHelperSwapFailed = 4;    // the old copy could not be replaced; it stays

struct InstallHelperRequest {
    std::string archive;
    std::string applications;
    std::string product;
    std::string md5;
    std::string sha256;
    uint64_t size = 0;
    uint64_t maxUnpackedBytes = 0;
    uint64_t minFreeBytes = 0;
    std::string publicKey;       // base64; empty without a signed release
    std::string statement;       // base64 of the statement file
    std::string desktopEntries;  // the system's desktop entries folder; empty: none written
};

std::vector<std::string> install_helper_arguments(const InstallHelperRequest &request);
// nullopt-like: false with *why when the arguments are not a request.
bool parse_install_helper_arguments(const std::vector<std::string> &arguments,
                                    InstallHelperRequest *request, std::string *why);

// Runs the request with the rights of this process; *message is the one line it reports.
int run_install_helper(const InstallHelperRequest &request, std::string *message);

}  // namespace hoist
