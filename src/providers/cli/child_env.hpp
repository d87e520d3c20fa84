#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw {

struct ChildCommand;

// Gives `command` the cleared environment of a tool run: it passes nothing of this program's
// environment except HOME, USER, LOGNAME, TMPDIR, LANG and __CF_USER_TEXT_ENCODING (each when
// set and valid UTF-8), a fixed PATH that starts with the home folder's .local/bin, and the
// variable named by `extra` when set. Replaces whatever the command was to pass before; callers
// set their own variables afterwards, which win.
void apply_child_env(ChildCommand& command, std::optional<std::string_view> extra = std::nullopt);

// The same for a run of the tool program at `tool`, with the folder the tool was found in and the
// folder of the interpreter its first line names put before the fixed PATH. npm installs a tool
// as a "#!/usr/bin/env node" script, often beside a node of its own (nvm, a user prefix) that the
// fixed PATH does not reach.
void apply_tool_env(ChildCommand& command, const std::string& tool,
                    std::optional<std::string_view> extra = std::nullopt);

}  // namespace gw
