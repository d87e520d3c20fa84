#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gw {

// Where the Codex program may lie before PATH is searched: the usual install folders and the
// desktop application's bundled copy.
std::vector<std::string> codex_candidates();

// The Codex program: the path found last time while it is still a regular file, else the first
// existing candidate, else the first `codex` on PATH (where npm's global installs put it); the
// answer is then remembered. None when nothing is found; a remembered path that stopped being
// a file stays remembered until a new one is found. Detection looks in the same places, so a
// program that detection sees is the one the reader runs.
std::optional<std::string> find_codex_cli();

// The path `find_codex_cli` remembers, if any.
std::optional<std::string> remembered_codex_path();

}  // namespace gw
