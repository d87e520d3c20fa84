#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/wake/wake_target.hpp"

namespace gw {

// The models a Codex retry falls back to when the CLI lists none.
inline const std::vector<std::string> kCodexFallbackModels = {
    "gpt-5.6-luna", "gpt-6-luna", "gpt-6.1-terra", "gpt-5.6-terra", "gpt-6.1-sol"};

// 1 to 80 bytes of ASCII letters, digits, ".", "_" and "-", the first a letter or digit: a name
// from a tool's output that is safe to pass after "-m" (it cannot be taken for an option).
bool model_slug_valid(std::string_view text);

// The models of Codex's "debug models" listing that are listed for users, in order.
std::vector<std::string> codex_models_parse(std::string_view output);

// The first run of digits and dots in the name as numbers (too large counts as the largest);
// a name without digits gives [4294967295].
std::vector<std::uint32_t> model_version(std::string_view name);

// Cheaper tier first (luna/mini/nano/lite, then terra/spark/flash, then the rest), then the
// smaller version.
bool codex_model_before(std::string_view a, std::string_view b);

// The model to retry with: the cheapest, lowest-version candidate other than the rejected one
// (the fallback list when there are no candidates); none when only the rejected one is left.
std::optional<std::string> codex_retry_model(const std::vector<std::string>& candidates,
                                             const std::optional<std::string>& rejected);

// The model names at the start of the lines of Antigravity's "models" listing (before a tab).
std::vector<std::string> agy_models_parse(std::string_view output);

// The Antigravity model to start `target` with: the first listed model that the target's
// patterns match, in pattern order; the target's default when none does.
std::string agy_model_pick(WakeTarget target, const std::vector<std::string>& models);

}  // namespace gw
