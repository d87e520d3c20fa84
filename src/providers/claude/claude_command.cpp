/*
 * Builds the command that runs the Claude CLI through nice; starting it is left to the caller.
 */
#include "providers/claude/claude_command.hpp"

#include <filesystem>

#include "providers/cli/child_env.hpp"

namespace gw {

ChildCommand claude_command(const std::string& cli, std::vector<std::string> args,
                            const AccountEnv& env) {
    ChildCommand command;
    command.program = "/usr/bin/nice";
    command.args = {"-n", "15", cli};
    command.args.insert(command.args.end(), std::make_move_iterator(args.begin()),
                        std::make_move_iterator(args.end()));
    apply_tool_env(command, cli);
    // Must follow apply_tool_env, which clears the variables set before it; set here, the
    // account's variable also wins over a passed-on one of the same name.
    if (env) command.set_env(env->first, env->second);
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    if (!error) command.working_dir = temporary.string();
    command.stdin_stream = ChildStream::null_device;
    return command;
}

}  // namespace gw
