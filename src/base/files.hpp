#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

namespace fs = std::filesystem;

// Failures are answered as the text the pages see: the system's description, then
// " (os error N)". An empty optional means success.
using FileError = std::optional<std::string>;

std::string os_error_text(int error_number);

// The whole file, or nothing when it cannot be read (missing, a folder, no permission).
std::optional<std::string> read_file(const fs::path& path);

// Creates `dir` and its missing parents, private to the user (0700): the program's folders hold
// sign-in material, history and the log.
FileError create_private_dirs(const fs::path& dir);

// Replaces `path` whole: writes a private (0600) temporary file beside it and renames it into
// place, so a reader never sees half a file and a failed write loses nothing.
FileError write_file_atomic(const fs::path& path, std::string_view content);

// Removes from `folder` the temporary files of `write_file_atomic` whose process died before it
// could rename or remove them ("<name>.tmp-<pid>-<n>" of a process that no longer runs). Those of
// running processes are kept: they may be in the middle of a write.
void remove_stale_temporary_files(const fs::path& folder);

// Appends to `path`, creating it private (0600) when missing.
FileError append_file(const fs::path& path, std::string_view content);

}  // namespace gw
