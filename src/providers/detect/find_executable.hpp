#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// The text of a path as the finders answer it: UTF-8, invalid bytes replaced.
std::string path_text(const std::filesystem::path& path);

// The home folder followed by `suffix` ("/.local/bin/codex"); without a home folder the home
// part is empty, so the candidate starts at the root.
std::string home_candidate(std::string_view suffix);

// Whether the file system reports a status for `path`, following symbolic links; any kind of
// entry counts, and the execute permission is never tested.
bool path_exists(const std::filesystem::path& path);

// Whether `path` is a regular file, following symbolic links.
bool is_file(const std::filesystem::path& path);

// The first of `candidates` that exists; else the first regular file (following links) named by
// one of `names` in a directory of PATH, in PATH order and, within a directory, in `names` order.
// An empty `names` means no search of PATH.
std::optional<std::string> find_executable(const std::vector<std::string>& candidates,
                                           const std::vector<std::string>& names);

}  // namespace gw
