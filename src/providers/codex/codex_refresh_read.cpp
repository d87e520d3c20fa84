/*
 * Decides whether a refresh also asks Codex for the account, runs the exchange and stores the
 * identity it gave. The check time stored here feeds the next decision.
 */
#include "providers/codex/codex_refresh_read.hpp"

#include "sources/default_identity.hpp"

namespace gw {

namespace {

using namespace std::chrono_literals;

constexpr auto kRecheckWithoutEmail = 300s;
constexpr auto kRecheck = 1800s;

}  // namespace

bool codex_account_wanted(bool codex_accounts_exist, const std::optional<IdentityRecord>& identity,
                          Instant now) {
    if (!codex_accounts_exist) return false;
    if (!identity || !identity->checked) return true;
    const auto since = now - *identity->checked;
    // At 400 s since the last check, an identity without an email is asked for again and one with
    // an email is not; exactly 300 s is still too early.
    return (!identity->email && since > kRecheckWithoutEmail) || since > kRecheck;
}

ReadOutcome codex_refresh_read(bool codex_accounts_exist, const Clock& clock,
                               CodexExchangeLimits limits) {
    const bool with_account =
        codex_account_wanted(codex_accounts_exist, default_identity().codex, clock.monotonic_now());
    CodexExchange exchange = codex_appserver_read(std::nullopt, with_account, limits);
    if (auto* error = std::get_if<std::string>(&exchange)) return std::move(*error);
    CodexRead& read = std::get<CodexRead>(exchange);
    // Stored even when both fields are none, so a missing email waits for the recheck interval
    // too.
    if (with_account)
        set_codex_identity({std::move(read.email), std::move(read.plan), clock.monotonic_now()});
    return std::move(read.rate_limits);
}

}  // namespace gw
