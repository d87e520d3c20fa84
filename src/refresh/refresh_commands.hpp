#pragma once

#include <cstdint>

namespace gw {

class RefreshEngine;

// Binds `ready`, `refresh` and `demo_set` to `engine`. Each runs a refresh and answers null once
// it has ended, or at once when another refresh was running (it then only queued a repeat).
// The engine outlives the bindings (the program's lives as long as the process).
void register_refresh_commands(RefreshEngine& engine);

// How many `ready` calls the program has had: a panel page calls it once each time it has
// started.
std::uint64_t ready_calls();

}  // namespace gw
