#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace gw {

class Clock;

// What the window code asks of the rest of the program. The program binds the real services;
// tests bind a fake clock and recording hooks.
struct WindowServices {
    const Clock* clock = nullptr;
    // Reports a failure the user cannot act on, under a short tag.
    std::function<void(std::string_view tag, std::string_view text)> report;
    // Asks for a Claude Code read when its last good reading is more than two minutes old.
    std::function<void()> claude_staleness_check;
    // Forces the reads of Grok and the API-key sources whose last good readings are more than
    // two minutes old; runs when the panel is shown under the status item.
    std::function<void()> other_staleness_check;
    // Starts `body` on a thread of its own and lets it go (the program's `spawn`).
    std::function<void(const std::string& name, std::function<void()> body)> start_thread;
};

}  // namespace gw
