#pragma once

#include <functional>
#include <vector>

#include "refresh/cards.hpp"
#include "refresh/source_state.hpp"
#include "sources/detection_flags.hpp"
#include "sources/source_defs.hpp"

namespace gw {

class Opener;

// What the source commands act on. The program binds the refresh engine, detection and the
// desktop opener; tests bind their own.
struct SourceCommandServices {
    // The schedule record of a source; the commands take its lock only to change a flag.
    std::function<GuardedSourceState&(SourceId)> source_state;
    // Makes the next refresh read Claude Code.
    std::function<void()> request_claude_read;
    // A copy of the cards of the last refresh; empty before the first.
    std::function<std::vector<ProviderCard>()> cards;
    std::function<DetectionFlags()> detect_all;
    // Requests a refresh that nobody waits for.
    std::function<void()> kick_refresh;
    Opener* opener = nullptr;
};

// Binds providers_state, providers_detect, provider_visibility_set, grok_set, provider_open_app
// and github_device_cancel.
void register_source_commands(SourceCommandServices services);

}  // namespace gw
