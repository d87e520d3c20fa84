#pragma once

#include <functional>

namespace gw {

// SIGTERM, SIGINT and SIGHUP end the program through its own exit handling, like `quit`, rather
// than killing it where it stands.

// Blocks the three signals in the calling thread and so in every thread it starts afterwards.
// Call it first in `main`, before any thread exists. Child processes start with them unblocked.
void block_exit_signals();

// Starts a thread that waits for the blocked signals and runs `on_signal` with each one that
// arrives; answers false when no thread could be started.
[[nodiscard]] bool watch_exit_signals(std::function<void(int signal)> on_signal);

// Lets the signals through again in the calling thread, before it executes another program.
void unblock_exit_signals();

}  // namespace gw
