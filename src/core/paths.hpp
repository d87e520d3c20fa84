#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace gw {

// The home folder: HOME when set, valid UTF-8 and not empty; else USERPROFILE when set and valid
// UTF-8 (even empty); else none.
std::optional<std::string> home_dir();

// The application data folder: $XDG_DATA_HOME (default ~/.local/share) joined with the
// application identifier; the empty path when there is no home folder.
std::filesystem::path app_data_dir();

// The log folder: $XDG_STATE_HOME (default ~/.local/state) joined with "Gaugewatch"; none
// when there is no home folder.
std::optional<std::filesystem::path> log_dir();

// The user's configuration folder: $XDG_CONFIG_HOME (default ~/.config); none when there is no
// home folder.
std::optional<std::filesystem::path> config_home();

// The folder of the per-domain preferences store, in place of the system's user defaults:
// $XDG_CONFIG_HOME (default ~/.config) joined with "Gaugewatch" and "preferences"; none when
// there is no home folder.
std::optional<std::filesystem::path> preferences_dir();

// The user's runtime folder, $XDG_RUNTIME_DIR when it holds an absolute path: made by the
// system for this user alone, so no other user can take a name inside it first.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace gw
