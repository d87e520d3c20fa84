#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

class LaunchAtLogin;
class Shell;

// Shows or hides the Dock icon of the running program (its activation policy) through the
// shell's run loop; the `dock` setting decides again at the next start. Answers the failure's
// text when the shell is not running.
std::optional<std::string> set_dock(Shell* shell, bool on);

// Whether launch at login is on; false when that cannot be told.
bool autostart_get(const LaunchAtLogin& login);

// Turns launch at login on or off; a failure is reported under "autostart" and answered.
std::optional<std::string> autostart_set(
    LaunchAtLogin& login, bool on,
    const std::function<void(std::string_view tag, std::string_view text)>& report);

// The program's launch at login: its XDG autostart entry.
LaunchAtLogin& program_launch_at_login();

// Binds set_dock, autostart_get and autostart_set.
void register_dock_and_login_commands(
    LaunchAtLogin& login, std::function<void(std::string_view tag, std::string_view text)> report);

}  // namespace gw
