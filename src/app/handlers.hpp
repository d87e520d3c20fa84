#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

class Opener;
class Reply;
struct SettingsProgram;

// What the core commands ask of the rest of the program. The program binds the real services;
// tests bind recording ones.
struct CoreCommandServices {
    Opener* opener = nullptr;
    // Whether a link is inside the scope the pages may open; nothing else is handed over.
    std::function<bool(std::string_view url)> link_allowed;
    // Keeps the time of the snapshot the panel last handled.
    std::function<void(std::int64_t at_ms)> record_ack;
    // Asks the run loop to end with the code.
    std::function<void(int code)> quit;
    // Marks Claude Code as not signed in through the subscription, so that the next sign-in the
    // refresh sees counts as new.
    std::function<void()> forget_claude_sign_in;
    std::function<std::optional<std::string>()> find_claude_cli;
    // The desktop's own notification settings, or none when no settings program is installed.
    std::function<std::optional<SettingsProgram>()> find_notification_settings;
    // Opens a settings program's window; answers the failure's text.
    std::function<std::optional<std::string>(const SettingsProgram&)> open_settings_program;
    // Runs a program in a terminal window for the user; answers the failure's text.
    std::function<std::optional<std::string>(const std::string& program,
                                             const std::vector<std::string>& args)>
        run_in_terminal;
};

// Answers null, or the failure's text.
void answer(Reply& reply, const std::optional<std::string>& failure);

// The address of a link key of `open_link`: the fixed keys first, then the sources' links. The
// key "notifications" has none: it opens the desktop's notification settings program.
std::optional<std::string> link_target(std::string_view key);

// Binds ack, app_version, is_store, error_reports_available, quit, open_link, claude_login,
// is_pinned, set_pinned, close_panel and the test hooks. error_reports_available answers
// {"reports": whether reports have a host to go to, "missingLinks": the link keys that cannot open
// here (no address in this build, or no notification settings program installed), "links": the
// address of each link key that `open_link` would open}.
void register_core_commands(CoreCommandServices services);

}  // namespace gw
