#pragma once

namespace gw {

// Binds `autostart_state` to the process's start sources and data folder.
void register_program_autostart_commands();

// Starts the process's auto-start scheduler as a task of its own and lets go of it.
void start_autostart_loop();

}  // namespace gw
