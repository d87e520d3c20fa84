#pragma once

#include <optional>
#include <string>

namespace gw {

// The Codex program: the path found last time while it is still a regular file, else the first
// existing fixed candidate (PATH is not searched), which is then remembered. None when no
// candidate exists; a remembered path that stopped being a file stays remembered until a new
// one is found.
std::optional<std::string> find_codex_cli();

// The path `find_codex_cli` remembers, if any.
std::optional<std::string> remembered_codex_path();

}  // namespace gw
