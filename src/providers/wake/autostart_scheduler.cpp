/*
 * Wakes once per period and carries out the start that the plan finds due, then any due reminder.
 * A check reads the settings and state from the data folder, gets a slot from the plan, claims its
 * text, runs it and saves the outcome. The claim comes before the run or the reminder event, so
 * that one slot text is not acted on twice. State is loaded again just before it is changed and
 * saved, and `checking_` keeps checks from overlapping.
 */
#include "providers/wake/autostart_scheduler.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/flag_release.hpp"
#include "base/stoppable_sleep.hpp"
#include "base/task.hpp"
#include "core/poll_log.hpp"
#include "platform/bridge.hpp"
#include "providers/wake/autostart_plan.hpp"
#include "providers/wake/start_readiness.hpp"
#include "providers/wake/start_runs.hpp"
#include "sources/visibility.hpp"

namespace gw {

namespace {

bool has_antigravity(const std::vector<WakeTarget>& targets) {
    return std::ranges::any_of(targets, [](WakeTarget target) {
        return target == WakeTarget::antigravity_gemini || target == WakeTarget::antigravity_claude;
    });
}

// The programs of the tools that can be started now; Antigravity's only when it is to be.
StartToolPaths offered_tool_paths(const StartSources& sources,
                                  const std::filesystem::path& data_dir,
                                  const nlohmann::json& settings_value,
                                  const AutoStartSettings& settings) {
    const StartOffers offers = start_offers(sources, data_dir, settings_value);
    StartToolPaths paths;
    if (offers.claude_code) paths.claude = sources.find_claude_cli();
    if (offers.codex) paths.codex = sources.find_codex_cli();
    // Either Antigravity target needs the same agy program, so one of them is enough to look it
    // up.
    if (offers.antigravity && has_antigravity(settings.targets)) paths.agy = sources.find_agy_cli();
    return paths;
}

}  // namespace

void AutoStartScheduler::run_loop(std::stop_token stop) {
    // A failure is reported and the next check comes as usual.
    const Clock& clock = *services_.clock;
    // The sleep comes first, so the first check is one period after the loop begins. The next
    // deadline is taken after a check ends: a long run delays later checks instead of letting them
    // pile up.
    while (sleep_until_unless_stopped(clock, clock.monotonic_now() + services_.period, stop))
        run_guarded("autostart", [this] { check_once(); });
}

bool AutoStartScheduler::check_once() {
    // False means that no check ran. Demo mode is tested first so that it leaves the flag
    // untouched; an exchange that answers true means another check holds the flag.
    if (services_.demo_mode() || checking_.exchange(true)) return false;
    // Made only once this call has taken the flag; any earlier, a refused call would clear the
    // flag of the check still running.
    const FlagRelease release(checking_);
    check(services_.data_dir());
    return true;
}

void AutoStartScheduler::check(const std::filesystem::path& data_dir) {
    // Read afresh on each check, so changed settings take effect without restarting the loop.
    const nlohmann::json settings_value = read_settings_value(data_dir);
    const AutoStartSettings settings = autostart_settings_read(settings_value);
    if (settings.on && settings.anything_to_start()) {
        const AutoStartState state = autostart_state_load_setting_aside(data_dir);
        const LocalNow now = local_now(services_.clock->now_ms());
        note_closed_window(settings, state, now);
        if (const auto daily = daily_decision(settings, state, now)) {
            // A slot another copy of the program claimed first is its to run; the repeat
            // waits for the next check.
            if (claim(data_dir, daily->text()))
                run_slot(data_dir, settings_value, settings, *daily);
        } else if (settings.repeat) {
            if (const auto repeat = repeat_decision(settings, state, now))
                if (claim(data_dir, repeat->text()))
                    run_slot(data_dir, settings_value, settings, *repeat);
        }
    }
    // Reached even with nothing to start, as the reminder has its own targets; remind_due_date
    // tests the on switch itself.
    remind(data_dir, settings);
}

void AutoStartScheduler::run_slot(const std::filesystem::path& data_dir,
                                  const nlohmann::json& settings_value,
                                  const AutoStartSettings& settings, const StartSlot& slot) {
    const StartSources& sources = *services_.sources;
    // The tool paths are looked up for each run, so a tool installed or removed since the last one
    // is noticed.
    const auto results = start_now_run(
        sources, slot.selection.targets, slot.selection.accounts, data_dir, settings_value,
        offered_tool_paths(sources, data_dir, settings_value, settings));
    // The state is read again: it may have changed during the run.
    AutoStartState state = autostart_state_load(data_dir);
    // The clock is read after the run, so the retry pause and the repeat interval count from its
    // end.
    record_run(state, slot, results, services_.clock->now_ms());
    // Saved before the event goes out, so that whoever reads the state on hearing it can find this
    // run.
    save(data_dir, state);
    poll_log("autostart slot=" + slot.text() + " results=" + target_results_json(results));
    emit_event("autostart", nullptr);
    services_.kick_refresh();
}

void AutoStartScheduler::remind(const std::filesystem::path& data_dir,
                                const AutoStartSettings& settings) {
    // State and time are taken anew because a start in the same check may have changed the one and
    // used up much of the other.
    const AutoStartState state = autostart_state_load_setting_aside(data_dir);
    const LocalNow now = local_now(services_.clock->now_ms());
    const auto date = remind_due_date(settings, state.last_remind_date, now);
    // Without Antigravity on the computer nothing is recorded, so the next check asks again.
    if (!date || !services_.detect_antigravity()) return;
    const std::string date_text = local_date_text(*date);
    if (!claim(data_dir, "remind:" + date_text)) return;
    // Loaded again after the claim, so that only the reminder date changes and other updates are
    // kept.
    AutoStartState fresh = autostart_state_load(data_dir);
    fresh.last_remind_date = date_text;
    save(data_dir, fresh);
    poll_log("autostart remind antigravity");
    emit_event("autostart-remind", {{"time", settings.time}});
}

void AutoStartScheduler::note_closed_window(const AutoStartSettings& settings,
                                            const AutoStartState& state, const LocalNow& now) {
    const auto date = closed_window_date(settings.start_time(), now);
    if (!date) return;
    const std::string date_text = local_date_text(*date);
    // Checks come round many times while the window is closed; remembering the date in memory logs
    // a missed slot once per scheduler, not once per check.
    if (date_text == state.last_run_date || date_text == closed_window_noted_) return;
    closed_window_noted_ = date_text;
    const std::uint32_t attempts =
        state.daily && state.daily->date == date_text ? state.daily->attempts.count : 0;
    poll_log("autostart daily slot " + date_text +
             " passed without a start attempts=" + std::to_string(attempts));
}

bool AutoStartScheduler::claim(const std::filesystem::path& data_dir, const std::string& slot) {
    // Answers for the latest claim without touching the file system. If a run's state could not be
    // saved, the next check builds the same slot text, and this refuses it instead of starting the
    // tools again.
    if (slot == last_claimed_) return false;
    if (!autostart_slot_claim(data_dir, slot, services_.clock->now_ms())) return false;
    // Remembered only after success, so a claim that was refused is asked for again at the next
    // check.
    last_claimed_ = slot;
    return true;
}

void AutoStartScheduler::save(const std::filesystem::path& data_dir, const AutoStartState& state) {
    // A failed save is reported and not thrown, so the caller still logs the run and sends its
    // event.
    if (const FileError failure = autostart_state_save(data_dir, state))
        services_.report("autostart-state", *failure);
}

}  // namespace gw
