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
// letters, digits and hyphens; so nothing in them can change what the shell runs.
std::string terminal_command_line(const std::string& program, const std::vector<std::string>& args,
                                  const TerminalEnv& env);

// Opens a terminal window in which the user sees and completes what the line runs (a tool's
// sign-in). Answers the failure's text when no terminal could be started; it is not waited for.
std::optional<std::string> run_in_terminal(
    const std::string& program, const std::vector<std::string>& args,
    const TerminalEnv& env = std::nullopt,
    const std::string& emulator = "/usr/bin/x-terminal-emulator");

}  // namespace gw
