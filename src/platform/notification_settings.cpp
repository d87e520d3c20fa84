/*
 * Picks the settings program to open for notifications from a fixed table and starts it. The
 * search walks the table in order, looks each program up on the given path, and builds a
 * `SettingsProgram` from the row; `open_settings_program` then turns that value into an argument
 * list.
 */
#include "platform/notification_settings.hpp"

#include <array>
#include <chrono>
#include <cstdlib>

#include "base/desktop_programs.hpp"
#include "base/unwaited_child.hpp"

namespace gw {

namespace {

struct Candidate {
    // The desktop it belongs to, as XDG_CURRENT_DESKTOP names it.
    std::string_view desktop;
    std::string_view program;
    std::string_view page;  // the argument that opens the notification settings; none when empty
};

// Order decides: of two installed programs for the same desktop the earlier row wins, and the
// earliest installed row is the fallback.
constexpr std::array<Candidate, 6> kCandidates{{
    {"GNOME", "gnome-control-center", "notifications"},
    {"KDE", "systemsettings", "kcm_notifications"},
    {"KDE", "systemsettings5", "kcm_notifications"},
    {"XFCE", "xfce4-notifyd-config", ""},
    {"X-Cinnamon", "cinnamon-settings", "notifications"},
    {"MATE", "mate-notification-properties", ""},
}};

SettingsProgram settings_of(const Candidate& candidate, std::string path) {
    SettingsProgram settings{std::move(path), {}};
    if (!candidate.page.empty()) settings.args.emplace_back(candidate.page);
    return settings;
}

}  // namespace

std::optional<SettingsProgram> find_notification_settings(std::string_view search_path,
                                                          std::string_view current_desktops) {
    std::optional<SettingsProgram> first;
    for (const Candidate& candidate : kCandidates) {
        const auto path = find_program(candidate.program, search_path);
        if (!path) continue;
        // With XFCE running and both the GNOME and XFCE programs installed, the GNOME row only
        // fills `first`, and the later XFCE row is returned.
        if (names_desktop(current_desktops, candidate.desktop))
            return settings_of(candidate, *path);
        if (!first) first = settings_of(candidate, *path);
    }
    return first;
}

std::optional<SettingsProgram> find_notification_settings() {
    const char* path = std::getenv("PATH");
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    // `getenv` gives null for an unset variable, which a `string_view` must not be built from.
    return find_notification_settings(path ? path : "", desktops ? desktops : "");
}

std::optional<std::string> open_settings_program(const SettingsProgram& settings) {
    std::vector<std::string> argv{settings.program};
    argv.insert(argv.end(), settings.args.begin(), settings.args.end());
    return start_unwaited(argv, "settings");
}

}  // namespace gw
