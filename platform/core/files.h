#pragma once
// Small file helpers shared by the platform layer: whole-file reads, atomic replacement and
// exclusive creation.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Modes of what hoist keeps for the user alone (the support folder, the log, user defaults,
// the telemetry identity file): they hold a persistent client identifier.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// The whole file, or nullopt (with strerror text in *error) when it cannot be read.
std::optional<std::string> readWholeFile(const std::string &path, std::string *error = nullptr);

// Writes bytes to a temporary file beside `path`, flushes it to disk and renames it over
// `path`; the file gets `mode`. The old file stays intact when anything fails.
bool writeFileAtomically(const std::string &path, std::string_view bytes,
                         std::string *error = nullptr, mode_t mode = 0644);

enum class CreateOutcome { Created, Exists, Failed };

// Writes bytes with `mode` to a complete temporary file beside `path`, flushed to disk, and
// links it in as `path` only if no file of that name exists. Of writers racing to create the
// same file exactly one gets Created and the others Exists; no reader ever sees half a file.
CreateOutcome createFileExclusively(const std::string &path, std::string_view bytes, mode_t mode,
                                    std::string *error = nullptr);

// mkdir -p: each folder it creates gets `mode` (before the umask); folders that exist already
// are left as they are. true when the folder exists afterwards.
bool createDirectories(const std::string &path, mode_t mode = 0755);

bool pathExists(const std::string &path);
bool isDirectory(const std::string &path);

// The folder part of a path ("/a/b/c" -> "/a/b"); "." for a bare name.
std::string parentPath(const std::string &path);

}  // namespace platform
