/*
 * Turns the autoStart object of the settings into an AutoStartSettings, with a default for each
 * value that is missing or malformed. autostart_settings_read first settles whether Antigravity
 * may be started, because read_targets needs that answer to split the ticked targets into those to
 * start and those to remind of. The time and the interval go through the parsers of
 * autostart_time, and nothing is kept between calls.
 */
#include "providers/wake/autostart_settings.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace gw {

namespace {

using nlohmann::json;

bool is_true(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

const std::string* text_at(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool is_antigravity(WakeTarget target) {
    return target == WakeTarget::antigravity_gemini || target == WakeTarget::antigravity_claude;
}

// Parsing and printing again gives equal times one spelling: "7:05" becomes "07:05", while "24:00"
// fails to parse and becomes "07:00".
std::string time_text(const std::string* text) {
    const auto parsed = text ? hhmm_parse(*text) : std::nullopt;
    if (!parsed) return "07:00";
    char out[8];
    std::snprintf(out, sizeof out, "%02d:%02d", parsed->hour, parsed->minute);
    return out;
}

void read_targets(const json& list, bool may_start_antigravity, AutoStartSettings& settings) {
    std::vector<WakeTarget> ticked;
    for (const json& entry : list) {
        if (!entry.is_string()) continue;
        const auto& text = entry.get_ref<const std::string&>();
        if (const auto target = wake_target_parse(text)) {
            ticked.push_back(*target);
        } else if (auto account = account_target_parse(text)) {
            if (std::ranges::find(settings.account_targets, *account) ==
                settings.account_targets.end())
                settings.account_targets.push_back(std::move(*account));
        }
    }
    // Walking kWakeTargets instead of the ticked list gives the fixed target order and drops
    // duplicates: a target ticked twice is pushed once.
    for (const WakeTarget target : kWakeTargets) {
        if (std::ranges::find(ticked, target) == ticked.end()) continue;
        const bool remind_only = is_antigravity(target) && !may_start_antigravity;
        (remind_only ? settings.remind_targets : settings.targets).push_back(target);
    }
}

}  // namespace

HourMinute AutoStartSettings::start_time() const {
    return hhmm_parse(time).value_or(HourMinute{7, 0});
}

AutoStartSettings autostart_settings_read(const json& settings) {
    static const json kEmpty = json::object();
    const json* found = nullptr;
    if (settings.is_object())
        if (const auto it = settings.find("autoStart"); it != settings.end() && it->is_object())
            found = &*it;
    const json& auto_start = found ? *found : kEmpty;

    AutoStartSettings out;
    const std::string* mode = text_at(auto_start, "agyMode");
    // Neither setting is enough alone: the mode must be "auto" and the consent the boolean true,
    // or Antigravity targets go to the reminders.
    const bool may_start_antigravity = mode && *mode == "auto" && is_true(auto_start, "agyConsent");
    if (const auto it = auto_start.find("targets"); it != auto_start.end() && it->is_array())
        read_targets(*it, may_start_antigravity, out);
    out.time = time_text(text_at(auto_start, "time"));
    const std::string* interval = text_at(auto_start, "interval");
    // "24:00" is accepted as 1440 minutes; "0:59" and "24:01" are out of range and give 301.
    out.interval_mins =
        interval_mins_parse(interval ? *interval : "5:01").value_or(kDefaultIntervalMins);
    out.on = is_true(auto_start, "on");
    out.repeat = is_true(auto_start, "repeat");
    return out;
}

}  // namespace gw
