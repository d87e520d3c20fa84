#pragma once

#include <functional>
#include <optional>
#include <string>

#include "providers/wake/start_target.hpp"

namespace gw {

struct AccountStates;

// What starting tools needs of the rest of the program: the refresh engine's last errors and
// readings, the extra accounts' states and the finders of the tools' programs. The program binds
// the real ones (`process_start_sources`); tests bind their own.
struct StartSources {
    // Claude Code's last read error ("not signed in" when nobody is signed in) and whether the
    // engine holds a Claude Code reading in memory.
    std::function<std::optional<std::string>()> claude_error;
    std::function<bool()> claude_reading_held;
    // The last error text of the Codex read.
    std::function<std::optional<std::string>()> codex_error;
    AccountStates* account_states = nullptr;

    std::function<std::optional<std::string>()> find_claude_cli;
    std::function<bool()> detect_codex;
    std::function<std::optional<std::string>()> find_codex_cli;
    std::function<std::optional<std::string>()> find_agy_cli;

    StartLimits limits;
};

}  // namespace gw
