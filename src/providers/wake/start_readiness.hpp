#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/wake/start_sources.hpp"

namespace gw {

// Which tools can be started now (both Antigravity targets share one flag).
struct StartOffers {
    bool claude_code = false;
    bool codex = false;
    bool antigravity = false;
};

// The offers, and which tools are known to be signed out (never both offered and signed out).
struct StartReadiness {
    StartOffers offers;
    bool claude_signed_out = false;
    bool codex_signed_out = false;
};

struct AccountStartState {
    std::string id;
    bool ready = false;
    bool signed_out = false;
};

// How to start one extra account: its tool's program and the variable pointing it at the
// account's folder.
struct AccountStartPlan {
    std::string id;
    std::string cli;
    std::string variable;  // CLAUDE_CONFIG_DIR or CODEX_HOME
    std::filesystem::path folder;
};

// The "data" member of the cache file `name` in the data folder; none when the file is missing,
// unreadable, not JSON, not an object or has no "data".
std::optional<nlohmann::json> cache_file_data(const std::filesystem::path& data_dir,
                                              std::string_view name);

// Whether a Codex reading shows a 5-hour limit: windowDurationMins of its primary or secondary
// rate limit is the integer 300.
bool has_five_hour_window(const nlohmann::json& codex_reading);

// Whether the user agreed to prompts being sent through Antigravity: settings.json holds true at
// /autoStart/agyConsent.
bool agy_consent(const nlohmann::json& settings);

// `settings` is settings.json as read (null when it does not parse: every tool shown).
StartOffers start_offers(const StartSources& sources, const std::filesystem::path& data_dir,
                         const nlohmann::json& settings);
StartReadiness start_readiness(const StartSources& sources, const std::filesystem::path& data_dir,
                               const nlohmann::json& settings);

// One state per extra account whose tool is shown, in the order of accounts.json.
std::vector<AccountStartState> account_start_states(const StartSources& sources,
                                                    const std::filesystem::path& data_dir,
                                                    const nlohmann::json& settings);

// The plans of the requested accounts that exist, are ready and whose program is found, in the
// order of `ids`.
std::vector<AccountStartPlan> account_start_plans(const StartSources& sources,
                                                  const std::filesystem::path& data_dir,
                                                  const std::vector<std::string>& ids,
                                                  const nlohmann::json& settings);

}  // namespace gw
