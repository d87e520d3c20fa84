#pragma once

#include <optional>
#include <string>

#include "base/clock.hpp"

namespace gw {

// Who is signed in to the default (not extra) account of a tool, as last checked.
struct IdentityRecord {
    std::optional<std::string> email;
    std::optional<std::string> plan;
    std::optional<Instant> checked;  // monotonic time of the last check
};

// The default accounts of Claude Code and Codex; each stays none until its first check.
struct DefaultIdentity {
    std::optional<IdentityRecord> claude;
    std::optional<IdentityRecord> codex;
};

// A copy of both records, taken under their one lock.
DefaultIdentity default_identity();
void set_claude_identity(IdentityRecord record);
void set_codex_identity(IdentityRecord record);

}  // namespace gw
