#pragma once

#include <memory>

#include "refresh/refresh_engine.hpp"

namespace gw {

// The refresh engine of this process, on the system clock, bound to the real subsystems.
std::shared_ptr<RefreshEngine> process_refresh_engine();

// Requests a refresh of the process engine that nobody waits for: the single spawn point that
// every site asking for a refresh goes through.
void kick_refresh();

// Starts the background loop of the process engine as a task that lives until the process ends.
void start_refresh_loop();

}  // namespace gw
