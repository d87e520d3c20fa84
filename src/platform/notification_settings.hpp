#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// A settings program of the desktop, opened at its notification settings: the program's path and
// the arguments that open that page.
struct SettingsProgram {
    std::string program;
    std::vector<std::string> args;

    bool operator==(const SettingsProgram&) const = default;
};

// The desktop's own notification settings: among the settings programs installed in the folders
// of `search_path` (a PATH value; only absolute folders, only executable files), the one of a
// desktop named in `current_desktops` (an XDG_CURRENT_DESKTOP value), else the first found. None
// when no settings program is installed.
std::optional<SettingsProgram> find_notification_settings(std::string_view search_path,
                                                          std::string_view current_desktops);

// The same, from this process's PATH and XDG_CURRENT_DESKTOP.
std::optional<SettingsProgram> find_notification_settings();

// Opens the settings program's window; it is not waited for. Answers the failure's text.
std::optional<std::string> open_settings_program(const SettingsProgram& settings);

}  // namespace gw
