/*
 * Builds the JSON that shows the state of the automatic starts: the last run, the next start and
 * reminder, and what can be started. autostart_view reads the settings and the state once, derives
 * one RepeatCycle from the start time and the current time, and hands these to the helpers, so all
 * parts of the answer describe the same moment. The helpers only predict: they start nothing and
 * record nothing.
 */
#include "providers/wake/autostart_view.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "providers/wake/autostart_plan.hpp"
#include "providers/wake/start_readiness.hpp"
#include "sources/visibility.hpp"

namespace gw {

namespace {

using nlohmann::json;

// The next attempt of a slot with `recorded` attempts, no sooner than `earliest`.
std::optional<std::int64_t> attempt_time(const SlotAttempts& recorded, std::int64_t earliest) {
    // A slot that has used up its attempts has no next time, and the callers must fall back to
    // another one.
    if (recorded.count >= kMaxAttempts) return std::nullopt;
    return std::max(earliest, saturating_add(recorded.last_ms, kRetryPauseMs));
}

std::int64_t daily_candidate(const AutoStartState& state, const RepeatCycle& cycle,
                             std::int64_t now) {
    // With no window open, or one whose date has already started, the next chance is cycle.next.
    // An open window without attempts is due now; one with failed attempts waits for the retry
    // pause.
    const auto open = daily_window_date(cycle, now);
    if (!open) return cycle.next;
    const std::string date = local_date_text(*open);
    if (state.last_run_date == date) return cycle.next;
    if (!state.daily || state.daily->date != date) return now;
    return attempt_time(state.daily->attempts, now).value_or(cycle.next);
}

std::optional<std::int64_t> repeat_candidate(const AutoStartSettings& settings,
                                             const AutoStartState& state, const RepeatCycle& cycle,
                                             std::int64_t now) {
    const auto slot = repeat_slot_time(cycle, state.last_start_ms, settings.interval_ms(), now);
    if (!slot) return std::nullopt;
    const std::int64_t candidate = std::max(now, slot->earliest);
    // Attempts recorded for another base belong to an earlier slot and must not delay this one or
    // use up its attempts.
    if (state.repeat && state.repeat->base == slot->base)
        return attempt_time(state.repeat->attempts, candidate);
    return candidate;
}

json next_start(const AutoStartSettings& settings, const AutoStartState& state,
                const RepeatCycle& cycle, std::int64_t now) {
    if (!settings.on || !settings.anything_to_start()) return nullptr;
    const std::int64_t daily = daily_candidate(state, cycle, now);
    if (!settings.repeat) return daily;
    const auto repeat = repeat_candidate(settings, state, cycle, now);
    const std::int64_t interval_ms = settings.interval_ms();
    // A repeat start is shown only if its whole interval ends by cycle.next. With that at 07:00
    // and an interval of 301 minutes, a repeat at 01:59 fits and one at 02:00 does not.
    if (repeat && saturating_add(*repeat, interval_ms) <= cycle.next)
        return std::min(daily, *repeat);
    return daily;
}

json next_remind(const AutoStartSettings& settings, const AutoStartState& state,
                 const RepeatCycle& cycle, const LocalNow& now) {
    if (!settings.on || settings.remind_targets.empty()) return nullptr;
    // A reminder that is due shows the current time; otherwise the next one is at cycle.next.
    if (remind_due_date(settings, state.last_remind_date, now)) return now.ms;
    return cycle.next;
}

json last_run_view(const std::optional<LastRun>& last) {
    if (!last) return nullptr;
    json results = json::array();
    for (const TargetResult& result : last->results)
        results.push_back(json::parse(target_result_json(result)));
    return {{"at", last->at},
            {"counted", last->counted},
            {"results", std::move(results)},
            {"retry", last->retry}};
}

json offers_view(const StartSources& sources, const std::filesystem::path& data_dir,
                 const json& settings) {
    const StartOffers offers = start_offers(sources, data_dir, settings);
    json view = {{"antigravity", offers.antigravity},
                 {"claudeCode", offers.claude_code},
                 {"codex", offers.codex}};
    const auto accounts = account_start_states(sources, data_dir, settings);
    // The accounts key is left out when there are none, so a reader must not expect it.
    if (!accounts.empty()) {
        json& ready = view["accounts"] = json::object();
        for (const AccountStartState& account : accounts)
            ready[account.id] = account.ready;
    }
    return view;
}

}  // namespace

json autostart_view(const StartSources& sources, const std::filesystem::path& data_dir,
                    std::int64_t now_ms) {
    const json settings_value = read_settings_value(data_dir);
    const AutoStartSettings settings = autostart_settings_read(settings_value);
    // This load leaves a damaged file where it is; moving it aside is left to the scheduler's load
    // and to saving.
    const AutoStartState state = autostart_state_load(data_dir);
    const LocalNow now = local_now(now_ms);
    const RepeatCycle cycle = repeat_cycle(settings.start_time(), now);
    // perDay is a whole number rounded down: 1440 / 301 gives 4. The settings reader keeps the
    // interval at 60 or more, so the divisor is not zero.
    return {
        {"last", last_run_view(state.last)},
        {"next", next_start(settings, state, cycle, now_ms)},
        {"nextRemind", next_remind(settings, state, cycle, now)},
        {"now", now_ms},
        {"offers", offers_view(sources, data_dir, settings_value)},
        {"perDay", 1440 / settings.interval_mins},
    };
}

}  // namespace gw
