#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"

namespace gw {

// A variable that points the CLI at an extra account's folder (name, value), or none for the
// default account.
using AccountEnv = std::optional<std::pair<std::string, std::string>>;

// How the Claude Code CLI at `cli` is run: at low priority through /usr/bin/nice, in the
// temporary folder, with the cleared tool environment plus `env`, standard input on the null
// device and in this program's process group.
ChildCommand claude_command(const std::string& cli, std::vector<std::string> args,
                            const AccountEnv& env);

}  // namespace gw
