#pragma once

namespace gw {

struct StartSources;

// The start sources of this process: the process refresh engine and the real finders.
const StartSources& process_start_sources();

// Binds `start_now` and `start_now_state` to the process's refresh engine, data folder and
// failure reports.
void register_program_start_now_commands();

}  // namespace gw
