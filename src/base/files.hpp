#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace gw {

namespace fs = std::filesystem;

// Failures are answered as the text the pages see: the system's description, then
// " (os error N)". An empty optional means success.
using FileError = std::optional<std::string>;

std::string os_error_text(int error_number);

// Writes all of `content` to the descriptor `fd`, going on after an interruption; answers 0 or
// the system's error number of the write that failed.
int write_to_fd(int fd, std::string_view content);

// The most a file that is read whole may hold: the JSON reader's own limit.
inline constexpr std::uint64_t kFileReadLimit = 16 * 1024 * 1024;

// Which file a path named when it was opened, and how it stood: while the path still gives an
// equal identity, it still holds the same bytes.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// What opening or reading a file found.
struct FileRead {
    enum class Outcome {
        read,        // a plain file within the limit: opened, and when read whole, in `bytes`
        missing,     // nothing at the path
        unreadable,  // something is there but cannot be read; `error` says why
        not_a_file,  // a FIFO, device or socket
        too_large,   // a plain file past the limit
    };
    Outcome outcome = Outcome::missing;
    std::string bytes;
    int error = 0;
    // The file that was met: set for read, not_a_file and too_large.
    FileIdentity identity;
    std::uint64_t limit = kFileReadLimit;

    bool read_whole() const { return outcome == Outcome::read; }
    // Why the file was not read, as a phrase for logs and answers: "not a plain file", "larger
    // than 16 MiB", or the system's error text.
    std::string problem() const;
};

// Opens one of the program's own files for reading without ever waiting on it: a FIFO or a
// device is refused, not opened for real. A symbolic link is followed (a user may keep the
// settings elsewhere); what it leads to must be a plain file too. Answers the descriptor of a plain
// file of at most `limit` bytes, or none, with `status` telling what was met either way.
UniqueFd open_data_file(const fs::path& path, FileRead& status,
                        std::uint64_t limit = kFileReadLimit);

// One of the program's own files read whole as `open_data_file` opens it; a file that grows past
// the limit while it is read is too large too.
FileRead read_data_file(const fs::path& path, std::uint64_t limit = kFileReadLimit);

// Another program's file, read whole with the same bounds; nothing when it cannot be read, is
// not a plain file or is too large.
std::optional<std::string> read_file(const fs::path& path);

// How setting a file aside went.
enum class SetAside { moved, replaced_meanwhile, failed };

// Renames `path` to "<path>.bad" (replacing an older one) while it is still the file `seen`
// describes; behind a symbolic link, what the link leads to is renamed in its own folder and the
// link stays. `kept_as` gets the name it was given. Every replacement of a file through this
// module takes the same lock for its rename, so a file written since `seen` was taken is never
// moved away. `error` gets the system's error number of a failure.
SetAside set_aside(const fs::path& path, const FileIdentity& seen, fs::path& kept_as, int& error);

// Creates `dir` and its missing parents, private to the user (0700): the program's folders hold
// sign-in material, history and the log.
FileError create_private_dirs(const fs::path& dir);

// Makes `folder` (0700, its missing parents private too) or accepts it when it already is a real
// folder of this user, tightening one that others could enter. A symbolic link in its place, or a
// folder of another user, is refused: nothing the program puts there may land elsewhere. The
// answer says why, without the folder's path.
FileError make_private_folder(const fs::path& folder);

// Replaces `path` whole: writes a private (0600) temporary file beside it and renames it into
// place, so a reader never sees half a file and a failed write loses nothing. A symbolic link at
// `path` (a user's dotfiles folder) is written through: what it leads to is replaced, in its own
// folder, keeps its mode, and the link stays; temporary files that killed writes of it left
// there are removed. Only a plain file is replaced: anything else at `path`, or where its link
// leads (a device node masking the file), is left as it is and the answer says so.
FileError write_file_atomic(const fs::path& path, std::string_view content);

// Removes from `folder` the temporary files of `write_file_atomic` whose process died before it
// could rename or remove them ("<name>.tmp-<pid>-<n>" of a process that no longer runs). Those of
// running processes are kept: they may be in the middle of a write.
void remove_stale_temporary_files(const fs::path& folder);

// Removes from `folder` the plain files of processes that no longer run: `owner_of` gives the
// process a file's name belongs to, or none for a name that is not of that kind (its file stays).
void remove_files_of_ended_processes(
    const fs::path& folder, const std::function<std::optional<pid_t>(std::string_view)>& owner_of);
// The same for the folders in `folder`, each with all it holds; a symbolic link is never followed.
void remove_folders_of_ended_processes(
    const fs::path& folder, const std::function<std::optional<pid_t>(std::string_view)>& owner_of);

// Appends to `path`, creating it private (0600) when missing. Only a plain file is appended to;
// a FIFO without a reader is refused rather than waited for.
FileError append_file(const fs::path& path, std::string_view content);

}  // namespace gw
