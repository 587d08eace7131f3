#pragma once
// The digest side file that lies beside every product archive ("<md5> *<archive name>"), the
// version numbers read from it and from the installed copy, and the digest comparison.
// Pure operations: no user interface, no network.

#include <optional>
#include <string>
#include <string_view>

namespace hoist {

struct SideFile {
    std::string expectedDigest;  // first piece, unchanged (not trimmed)
    std::string namePiece;       // second piece: the archive name and whatever follows it
};

// The side file's bytes as UTF-8 text: a leading byte-order mark is dropped (editors on some
// systems write one); bytes that are not UTF-8 give none, as an undecodable body does.
std::optional<std::string> side_file_text(std::string_view bytes);

// Splits the body at every " *". Valid only with exactly two pieces; no body, no separator
// or more than one separator give nullopt (no expected digest, no version check).
std::optional<SideFile> read_side_file(const std::optional<std::string> &body);

// The first "<digits>.<digits>.<digits>" in the text ("setup-2.0.1.5.zip" -> "2.0.1").
std::optional<std::string> version_in_text(std::string_view text);

struct InstalledVersion {
    enum class State { NoCopy, NoVersion, Version };
    State state = State::NoCopy;
    std::string version;  // only for State::Version
};

// init.txt's choice of Applications folder: the system's "/Applications" (the default) or the
// user's own "~/Applications", which needs no administrator.
inline constexpr const char *kApplicationsFolderKey = "applicationsFolder";
inline constexpr const char *kUserApplicationsFolder = "~/Applications";

// The Applications folder of this run: $HOIST_APPLICATIONS_DIR when set (sandboxed runs);
// else <home>/Applications when `configured` is "~/Applications" and a home folder is known;
// else /Applications (any other value included).
std::string applications_folder(const std::optional<std::string> &configured);

// The installed copy of the product: <Applications folder>/<product>.app.
std::string installed_app_path(const std::string &product);
std::string installed_app_path(const std::string &applications, const std::string &product);

// The installed copy's ProductVersion, reduced to its first version number when it has one
// ("2.0.1 (77)" -> "2.0.1") and used whole otherwise ("2.0").
InstalledVersion installed_version(const std::string &product);
InstalledVersion installed_version(const std::string &applications, const std::string &product);

// Equal after both are lower-cased (ASCII; digests are hexadecimal).
bool digest_matches(std::string_view expected, std::string_view computed);

}  // namespace hoist
