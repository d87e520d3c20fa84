#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// What a start is aimed at; the numbers give the order of results, lists and busy bits.
enum class WakeTarget : std::uint8_t {
    claude_code = 0,
    codex = 1,
    antigravity_gemini = 2,
    antigravity_claude = 3,
};

inline constexpr std::array<WakeTarget, 4> kWakeTargets = {
    WakeTarget::claude_code,
    WakeTarget::codex,
    WakeTarget::antigravity_gemini,
    WakeTarget::antigravity_claude,
};

// An extra account of Claude Code or Codex, written "claudeCode@claude-2" or "codex@codex-3".
struct AccountTarget {
    std::string id;
    WakeTarget target = WakeTarget::claude_code;

    bool operator==(const AccountTarget&) const = default;
};

// How one attempt ended.
enum class WakeOutcome : std::uint8_t {
    ok = 0,
    exit = 1,
    timeout = 2,
    not_ready = 3,
    no_start = 4
};

// Why an "exit" attempt failed, as read from the tool's output.
enum class WakeReason : std::uint8_t {
    model_unsupported = 0,
    signed_out = 1,
    limit = 2,
    network = 3
};

// The result of one attempt for one target or one extra account.
struct TargetResult {
    WakeTarget target = WakeTarget::claude_code;
    WakeOutcome outcome = WakeOutcome::not_ready;
    std::optional<std::int32_t> code;  // "exit" only: the exit code, or -1 for a signal
    std::optional<WakeReason> reason;
    std::optional<std::string> model;    // the model of a Codex retry
    std::optional<std::string> account;  // the extra account's id

    bool operator==(const TargetResult&) const = default;
};

// The result of an attempt that ran nothing: the tool's program or the account was not ready.
TargetResult not_ready_result(WakeTarget target);

// The target whose text is exactly `text` ("claudeCode", "codex", "antigravityGemini",
// "antigravityClaude"); letter case counts.
std::optional<WakeTarget> wake_target_parse(std::string_view text);
std::string_view wake_target_text(WakeTarget target);

// "claudeCode@claude-N" or "codex@codex-N" with a valid extra-account id of that tool.
std::optional<AccountTarget> account_target_parse(std::string_view text);

std::string_view wake_outcome_text(WakeOutcome outcome);
std::string_view wake_reason_text(WakeReason reason);
std::optional<WakeOutcome> wake_outcome_parse(std::string_view text);
std::optional<WakeReason> wake_reason_parse(std::string_view text);

// One result as a JSON object: target, outcome, then the optional keys that are present, in
// that order (never null). Built as an ordered object; compare or store it as text.
std::string target_result_json(const TargetResult& result);
// The results as one compact JSON array, "[]" when empty.
std::string target_results_json(const std::vector<TargetResult>& results);
// A result read back from its JSON object: target and outcome required, the rest optional; none
// when a key holds a value of another type or a text that is not a known word.
std::optional<TargetResult> target_result_from_json(const nlohmann::json& value);

// The line a failed attempt is reported with: "<target as given> <outcome> code=<n|-> reason=<r|->
// retried=<bool>".
std::string result_summary(std::string_view target_argument, const TargetResult& result);
// The same for an extra account: "<claudeCode|codex>-account <outcome> code=... ".
std::string account_result_summary(const TargetResult& result);

}  // namespace gw
