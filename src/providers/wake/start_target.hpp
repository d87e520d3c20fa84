#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "providers/wake/wake_target.hpp"

namespace gw {

// How long a start run and a model listing may take.
struct StartLimits {
    std::chrono::milliseconds run{120'000};
    std::chrono::milliseconds listing{8'000};
};

// The environment variable that points a tool at an extra account's folder.
using AccountVariable = std::pair<std::string, std::string>;

// The command lines of a start: the prompt "OK" with the cheapest settings each tool has.
std::vector<std::string> claude_start_args();
std::vector<std::string> codex_exec_args(const std::optional<std::string>& model = std::nullopt);
std::vector<std::string> agy_start_args(const std::string& model);

// Antigravity's model list, read once per set of runs; empty when the listing fails.
std::vector<std::string> agy_models_list(const std::string& agy, const StartLimits& limits);

// Starts `target` through its CLI (none: "notReady", nothing run). Codex gets one retry with
// another model when it refuses its default one; Antigravity starts with a model picked from
// `agy_models`. The result carries no account.
TargetResult start_target(WakeTarget target, const std::optional<std::string>& cli,
                          const std::optional<AccountVariable>& variable,
                          const std::vector<std::string>& agy_models, const StartLimits& limits);

}  // namespace gw
