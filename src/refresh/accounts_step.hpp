#pragma once

#include "refresh/claude_step.hpp"

namespace gw {

// The accounts step of a run: reads the extra accounts that are due in the background, checks
// the sign-in of Claude Code accounts that need it, and lists the accounts of the tools not
// hidden with their last readings, together with who is signed in to the default accounts.
AccountsStepResult accounts_step(const RunContext& run, const SharedReaders& readers);

}  // namespace gw
