/*
 * Connects the engine's Claude Code and accounts steps to the calls that query the tools. One
 * function builds the set of real readers, the other stores any such set behind both steps.
 */
#include "refresh/tool_steps.hpp"

#include <memory>

#include "providers/detect/finders.hpp"
#include "refresh/accounts_step.hpp"
#include "refresh/claude_step.hpp"
#include "refresh/refresh_engine.hpp"

namespace gw {

ClaudeCodexReaders real_claude_codex_readers() {
    // The lambdas fit functions to the member signatures; claude_installed searches again at each
    // call.
    return {
        .claude_usage = [](const AccountEnv& env) { return claude_usage_read(env); },
        .claude_auth = claude_auth_status,
        .codex_account = [](const AccountEnv& env) { return codex_appserver_read(env, true); },
        .claude_installed = [] { return find_claude_cli().has_value(); },
    };
}

void bind_tool_steps(RefreshServices& services, ClaudeCodexReaders readers) {
    // Both closures share ownership of one constant set, so the readers live as long as either
    // step, and copying a step copies only a pointer.
    const auto shared = std::make_shared<const ClaudeCodexReaders>(std::move(readers));
    services.claude_step = [shared](const RunContext& run) { return claude_step(run, shared); };
    services.accounts_step = [shared](const RunContext& run) { return accounts_step(run, shared); };
}

}  // namespace gw
