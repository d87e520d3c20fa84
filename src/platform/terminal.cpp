#include "platform/terminal.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "base/desktop_programs.hpp"
#include "base/unwaited_child.hpp"
#include "base/utf8.hpp"

namespace gw {

namespace {

// Where programs are looked for when PATH is not set.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// A terminal program and the argument after which the rest of its command line is the command
// it runs, as one argument each (empty: the command follows the options directly).
struct Terminal {
    std::string_view program;
    std::string_view run_option;
};

// The generic name first (the distribution's choice), then the desktops' own, then the others.
constexpr std::array<Terminal, 8> kTerminals = {{
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"konsole", "-e"},
    {"xfce4-terminal", "-x"},
    {"kitty", ""},
    {"alacritty", "-e"},
    {"foot", "--"},
    {"xterm", "-e"},
}};

// The terminal each desktop comes with, by the name it gives itself in XDG_CURRENT_DESKTOP.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kDesktopTerminals = {{
    {"GNOME", "gnome-terminal"},
    {"KDE", "konsole"},
    {"XFCE", "xfce4-terminal"},
}};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool plain_word(const std::string& text) {
    if (text.empty()) return false;
    for (const unsigned char c : text)
        if (!(std::isalnum(c) && c < 0x80) && c != '-') return false;
    return true;
}

// The desktop's own terminal, when the desktop (named in XDG_CURRENT_DESKTOP) has one.
std::optional<std::string_view> desktop_terminal(std::string_view current_desktop) {
    for (const auto& [desktop, terminal] : kDesktopTerminals)
        if (names_desktop(current_desktop, desktop)) return terminal;
    return std::nullopt;
}

// The terminals in the order they are tried: the desktop's own moves up to second place.
std::vector<Terminal> terminals_in_order(std::string_view current_desktop) {
    std::vector<Terminal> order(kTerminals.begin(), kTerminals.end());
    if (const auto own = desktop_terminal(current_desktop)) {
        const auto at = std::ranges::find(order, *own, &Terminal::program);
        std::rotate(order.begin() + 1, at, at + 1);
    }
    return order;
}

// The panel knows these two answers, and the one of a terminal that could not be started, by
// their words and tells them in the user's language, with the line between the backquotes: change
// them together (the tests of both sides read them from one fixture).
std::string no_terminal_text(const TerminalSearch& search, const std::string& line) {
    const std::string run = " Run `" + line + "` in a terminal.";
    if (!search.display) return "No terminal window can be opened without a desktop session." + run;
    return "No terminal program was found." + run;
}

}  // namespace

std::string terminal_command_line(const std::string& program, const std::vector<std::string>& args,
                                  const TerminalEnv& env) {
    std::string line;
    if (env) line = "/usr/bin/env " + env->first + "=" + quoted(utf8_lossy(env->second)) + " ";
    line += quoted(program);
    for (const std::string& arg : args)
        line += " " + (plain_word(arg) ? arg : quoted(arg));
    return line;
}

TerminalSearch terminal_search_from_environment() {
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    const char* path = std::getenv("PATH");
    return {.path = path ? path : kDefaultPath,
            .current_desktop = variable("XDG_CURRENT_DESKTOP"),
            .display = !variable("DISPLAY").empty() || !variable("WAYLAND_DISPLAY").empty()};
}

std::optional<std::vector<std::string>> terminal_argv(const TerminalSearch& search,
                                                      const std::vector<std::string>& command) {
    if (!search.display) return std::nullopt;
    for (const Terminal& terminal : terminals_in_order(search.current_desktop)) {
        auto program = find_program(terminal.program, search.path);
        if (!program) continue;
        std::vector<std::string> argv{std::move(*program)};
        if (!terminal.run_option.empty()) argv.emplace_back(terminal.run_option);
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
    return std::nullopt;
}

std::optional<std::string> run_in_terminal(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const TerminalEnv& env, const TerminalSearch& search) {
    std::vector<std::string> command;
    if (env) command = {"/usr/bin/env", env->first + "=" + env->second};
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    const auto argv = terminal_argv(search, command);
    if (!argv) return no_terminal_text(search, terminal_command_line(program, args, env));
    // The panel knows this answer by its first words, as the two above.
    if (auto error = start_unwaited(*argv, "terminal"))
        return "The terminal could not be started: " + *error;
    return std::nullopt;
}

}  // namespace gw
