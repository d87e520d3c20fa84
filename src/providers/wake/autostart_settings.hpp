#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "providers/wake/autostart_time.hpp"
#include "providers/wake/wake_target.hpp"

namespace gw {

// The `autoStart` object of settings.json as the scheduler reads it, every value normalised.
struct AutoStartSettings {
    std::string time = "07:00";  // always HH:MM
    // The targets that may be started, in target order, each once.
    std::vector<WakeTarget> targets;
    // The Antigravity targets that were ticked but may not be started automatically: the user
    // is only reminded of them.
    std::vector<WakeTarget> remind_targets;
    // The extra accounts to start, in the order of the settings, each once.
    std::vector<AccountTarget> account_targets;
    unsigned interval_mins = 301;  // 60 to 1440
    bool on = false;
    bool repeat = false;

    HourMinute start_time() const;
    std::int64_t interval_ms() const { return std::int64_t(interval_mins) * 60'000; }
    bool anything_to_start() const { return !targets.empty() || !account_targets.empty(); }
};

inline constexpr unsigned kDefaultIntervalMins = 301;  // a 5-hour window and one minute

// Reads the settings value (null when settings.json is missing or does not parse); never fails:
// anything missing, of another type or out of range takes its default.
AutoStartSettings autostart_settings_read(const nlohmann::json& settings);

}  // namespace gw
