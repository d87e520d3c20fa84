#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace gw {

// What one exchange with the Codex app-server gave.
struct CodexRead {
    // The `result` of the rate-limit answer exactly as received (null when it had none): the
    // Codex reading.
    nlohmann::json rate_limits;
    // The signed-in account, when it was asked for, answered in time and well formed.
    std::optional<std::string> email;
    std::optional<std::string> plan;
};

struct CodexExchangeLimits {
    // Everything after the initialize request.
    std::chrono::milliseconds total{15'000};
    // The wait for the account answer, within `total`.
    std::chrono::milliseconds account{3'000};
};

using CodexExchange = std::variant<CodexRead, std::string>;

// Runs `codex app-server` (this program's environment plus `env`) and exchanges JSON-RPC lines
// with it: initialize, the rate-limit report and, with `with_account`, the signed-in account.
// The child is killed when the exchange ends, and whatever it started is ended after it (npm's
// `codex` is a wrapper around the native app-server), so no answer waits for their end.
// Errors: "Codex is not installed", "codex: {}" (start failure or an error answer), a failed
// write's system text, "codex closed", "codex timed out".
CodexExchange codex_appserver_read(const std::optional<std::pair<std::string, std::string>>& env,
                                   bool with_account, CodexExchangeLimits limits = {});

}  // namespace gw
