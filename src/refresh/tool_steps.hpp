#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "providers/claude/claude_auth.hpp"
#include "providers/claude/claude_usage.hpp"
#include "providers/codex/codex_appserver.hpp"

namespace gw {

struct RefreshServices;

// The tool calls of the Claude Code and accounts steps: the program binds the real readers,
// tests bind fakes or the real readers over fake tools.
struct ClaudeCodexReaders {
    std::function<ClaudeUsage(const AccountEnv& env)> claude_usage;
    std::function<std::optional<ClaudeAuth>(const AccountEnv& env, std::chrono::milliseconds limit)>
        claude_auth;
    // One app-server exchange of an extra Codex account, asking who is signed in.
    std::function<CodexExchange(const AccountEnv& env)> codex_account;
    std::function<bool()> claude_installed;
};

ClaudeCodexReaders real_claude_codex_readers();

// Binds the engine's Claude Code and accounts steps to `readers`.
void bind_tool_steps(RefreshServices& services, ClaudeCodexReaders readers);

}  // namespace gw
