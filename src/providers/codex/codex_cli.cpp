/*
 * Finds the Codex program and keeps the last path found in one variable that a mutex guards for
 * all callers. A search runs only when that path is unset or no longer a file.
 */
#include "providers/codex/codex_cli.hpp"

#include <mutex>

#include "providers/detect/find_executable.hpp"

namespace gw {

namespace {

std::mutex remembered_mutex;
std::optional<std::string> remembered;

}  // namespace

std::vector<std::string> codex_candidates() {
    return {
        home_candidate("/.local/bin/codex"),
        "/opt/homebrew/bin/codex",
        "/usr/local/bin/codex",
        "/Applications/Codex.app/Contents/Resources/codex-cli/bin/codex",
    };
}

std::optional<std::string> find_codex_cli() {
    // Held during the search too, so a second caller waits and can then reuse the path just found.
    std::lock_guard lock(remembered_mutex);
    if (remembered && is_file(*remembered)) return remembered;
    auto found = find_executable(codex_candidates(), {"codex"});
    if (found) remembered = found;
    return found;
}

std::optional<std::string> remembered_codex_path() {
    std::lock_guard lock(remembered_mutex);
    return remembered;
}

}  // namespace gw
