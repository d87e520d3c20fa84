#pragma once

#include <functional>

#include "sources/source_defs.hpp"

namespace gw {

class Clock;
struct ClaudeReadState;
struct GuardedSourceState;

// The refresh engine's state that showing the panel looks at.
struct StalenessSources {
    const Clock* clock = nullptr;
    std::function<GuardedSourceState&(SourceId)> source_state;
    ClaudeReadState* claude = nullptr;
    std::function<void()> kick_refresh;
};

// Asks for a Claude Code read and a refresh when its last good reading is more than two
// minutes old, unless its reads are failing.
void claude_staleness_check(const StalenessSources& sources);

// Forces the next read of Grok and of each API-key source whose last good reading is more than
// two minutes old and that was not tried in the last two minutes; requests a refresh for Grok
// and one for the key sources.
void other_staleness_check(const StalenessSources& sources);

}  // namespace gw
