#pragma once

namespace gw {

// Binds the five commands through which the panel stores its settings and its history in the
// data folder: settings_read, settings_write, history_read, history_append, history_replace.
void register_file_commands();

}  // namespace gw
