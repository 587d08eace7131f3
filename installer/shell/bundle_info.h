#pragma once
// Values of the installer's own bundle that several subsystems share.

#include <optional>
#include <string>

namespace hoist {

// CFBundleName of the installer's information dictionary, or none.
std::optional<std::string> bundle_name();
// ProductVersion of the installer's information dictionary, or none.
std::optional<std::string> bundle_product_version();

// The support folder: Application Support + "/" + CFBundleName, created with its parents
// when missing; the Application Support folder itself when that fails. Holds the log, the
// downloaded archive and the carousel package.
std::string support_folder();

}  // namespace hoist
