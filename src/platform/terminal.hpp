#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gw {

// A variable set for the program run in a terminal (name, path), or none.
using TerminalEnv = std::optional<std::pair<std::string, std::string>>;

// The shell line that runs `program` with `args`, through /usr/bin/env when a variable is given.
// The program and the variable's path are always quoted, an argument unless it is only ASCII
// letters, digits and hyphens; so nothing in them can change what the shell runs. It is what the
// user is asked to run where no terminal can be opened.
std::string terminal_command_line(const std::string& program, const std::vector<std::string>& args,
                                  const TerminalEnv& env);

// Where terminal programs are looked for: the folders of a PATH value, the desktop's name
// (XDG_CURRENT_DESKTOP, which picks its own terminal first) and whether a display exists.
struct TerminalSearch {
    std::string path;
    std::string current_desktop;
    bool display = false;
};

// The search as this process's environment sets it up.
TerminalSearch terminal_search_from_environment();

// The command that opens a terminal running `command` (an argument list, never a shell line):
// the first terminal program found, in the order x-terminal-emulator, the desktop's own
// (gnome-terminal, konsole, xfce4-terminal), kitty, alacritty, foot, xterm, each with its own
// way to be given a command. None when no terminal program is found.
std::optional<std::vector<std::string>> terminal_argv(const TerminalSearch& search,
                                                      const std::vector<std::string>& command);

// Opens a terminal window in which the user sees and completes what the program runs (a tool's
// sign-in). Answers a text that tells the user what to run themselves when no terminal could be
// started; the terminal is not waited for.
std::optional<std::string> run_in_terminal(
    const std::string& program, const std::vector<std::string>& args,
    const TerminalEnv& env = std::nullopt,
    const TerminalSearch& search = terminal_search_from_environment());

}  // namespace gw
