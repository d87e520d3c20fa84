#pragma once

#include <memory>

#include "refresh/refresh_engine.hpp"
#include "refresh/tool_steps.hpp"

namespace gw {

using SharedReaders = std::shared_ptr<const ClaudeCodexReaders>;

// The Claude Code step of a run: checks the sign-in after a start or a wake, starts a read of
// the default account in the background when one is due or requested, and gives the run the last
// reading in memory (seeded from last-claude.json) with its age, or the last error.
ClaudeStepResult claude_step(const RunContext& run, const SharedReaders& readers);

// Starts the check of who is signed in to the default Claude Code account, unless one runs; a
// subscription sign-in becomes the default identity and requests a run.
void start_identity_check(RefreshEngine& engine, const SharedReaders& readers);

}  // namespace gw
