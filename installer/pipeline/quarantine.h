#pragma once
// The download-quarantine mark. On macOS it is the extended attribute "com.apple.quarantine";
// Linux keeps user-defined attributes in the "user." namespace, so the same mark arrives here
// (copied by tools that carry macOS attributes across) as "user.com.apple.quarantine". The
// installer removes it from the installed copy, best effort: a file without the mark, or a
// file system without extended attributes, is not an error.

#include <string>

namespace hoist {

inline constexpr const char *kQuarantineAttribute = "user.com.apple.quarantine";

// Removes the mark from `path` and everything below it, without following symbolic links.
// true when nothing failed; otherwise *problem names the first failure.
bool remove_quarantine(const std::string &path, std::string *problem);

}  // namespace hoist
