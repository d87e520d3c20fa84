#pragma once

#include <optional>

#include "base/clock.hpp"
#include "providers/codex/codex_appserver.hpp"
#include "providers/mod/read_outcome.hpp"

namespace gw {

struct IdentityRecord;

// Whether a refresh's Codex read should also ask who is signed in: only while extra Codex
// accounts exist (the default account is then told apart from them), and then when the default
// identity was never checked, has no email and was checked more than 5 minutes ago, or was
// checked more than 30 minutes ago.
bool codex_account_wanted(bool codex_accounts_exist, const std::optional<IdentityRecord>& identity,
                          Instant now);

// The refresh's read of Codex: one app-server exchange, asking for the account when wanted and
// then recording the default Codex identity (a failed exchange leaves it as it was). Answers the
// rate-limit report as the reading, or the error text.
ReadOutcome codex_refresh_read(bool codex_accounts_exist, const Clock& clock = system_clock(),
                               CodexExchangeLimits limits = {});

}  // namespace gw
