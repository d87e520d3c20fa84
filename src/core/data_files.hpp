#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/files.hpp"

namespace gw {

// The program's files in its data folder meet what a user or another program left there the
// same way, whichever feature reads them: nothing blocks or reads without bound, nothing that
// might hold the user's data is lost without a trace.

// A data file read whole (`read_data_file`). One that is not a plain file or is past `limit` is
// set aside as <name>.bad with a line in poll.log, so that later reads find no file; one that
// exists but cannot be read is noted in poll.log, once while it stays so. A symbolic link to what
// is not a plain file (a user's mask, such as a link to /dev/null) stays where it is.
FileRead load_data_file(const std::filesystem::path& path, std::uint64_t limit = kFileReadLimit);

// The bytes of a data file loaded as `load_data_file` does, or none, for readers that take any
// file they cannot use as no file.
std::optional<std::string> load_data_text(const std::filesystem::path& path,
                                          std::uint64_t limit = kFileReadLimit);

// Sets aside as `load_data_file` does a file that `status` found unusable (not a plain file, too
// large); any other outcome is left alone. For readers that open rather than read.
void set_aside_unusable(const std::filesystem::path& path, const FileRead& status);

// Sets aside as <name>.bad a file whose bytes (`read`) its reader refused as damaged, with the
// line "<name> was not readable; kept as <name>.bad" in poll.log. A file written since it was
// read is left where it is. A symbolic link at `path` stays: the bytes read are copied to
// <name>.bad instead, so the link keeps leading to the user's file, and the same damaged file met
// again is copied and logged no more, until it changes.
void set_aside_damaged(const std::filesystem::path& path, const FileRead& read);

// Why the file `status` describes must not be replaced: it exists but cannot be read, so what
// it holds cannot be kept. "<name> cannot be read: <why>", or none.
FileError unreadable_error(const std::filesystem::path& path, const FileRead& status);

}  // namespace gw
