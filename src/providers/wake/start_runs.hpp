#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "providers/wake/start_sources.hpp"
#include "providers/wake/wake_target.hpp"

namespace gw {

// The programs of the tools to start; a target whose program is not given answers "notReady".
struct StartToolPaths {
    std::optional<std::string> claude;
    std::optional<std::string> codex;
    std::optional<std::string> agy;
};

// Starts `targets` together (Antigravity's models listed once first), then each of `accounts`
// one after another, and answers one result per distinct target in target order followed by one
// per account target in the order given. No failure escapes: each ends as a result. Takes
// minutes at most: each run is bounded by `sources.limits`.
std::vector<TargetResult> start_now_run(const StartSources& sources,
                                        const std::vector<WakeTarget>& targets,
                                        const std::vector<AccountTarget>& accounts,
                                        const std::filesystem::path& data_dir,
                                        const nlohmann::json& settings,
                                        const StartToolPaths& paths);

}  // namespace gw
