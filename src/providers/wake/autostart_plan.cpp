/*
 * Decides from the settings, the recorded state and a given local time whether a daily or repeat
 * start is due, and folds a finished run back into that state. The set time gives a cycle, the
 * cycle gives a slot, and the attempts recorded for that slot give what to start. The current time
 * comes in as an argument, and the caller saves the state that record_run changes. record_run
 * needs the slot that the decision returned, because its date or base later matches the recorded
 * attempts to the slot.
 */
#include "providers/wake/autostart_plan.hpp"

#include <algorithm>
#include <limits>

namespace gw {

namespace {

bool contains(const auto& list, const auto& value) {
    return std::ranges::find(list, value) != list.end();
}

// A tool that was not ready counts as failed too; callers that treat it differently test for it
// themselves.
bool failed(const TargetResult& result) {
    return result.outcome != WakeOutcome::ok;
}

StartSelection everything(const AutoStartSettings& settings) {
    return {settings.targets, settings.account_targets};
}

// A first attempt (no attempts recorded for the slot) or a further one once the pause after
// the last attempt is over; none when the slot's attempts are used up or paused.
std::optional<std::pair<StartSelection, std::uint32_t>> next_attempt(
    const AutoStartSettings& settings, const SlotAttempts* recorded, std::int64_t now_ms) {
    if (!recorded) return std::pair{everything(settings), 0U};
    // The end of the pause is inclusive: after an attempt recorded at 10:00 the next may go at
    // 10:30 sharp. The sum saturates, so a huge recorded time means a long pause and not an
    // overflow.
    if (recorded->count >= kMaxAttempts ||
        now_ms < saturating_add(recorded->last_ms, kRetryPauseMs))
        return std::nullopt;
    return std::pair{retry_selection(settings, recorded->retry, recorded->retry_accounts),
                     recorded->count};
}

std::optional<StartSlot> slot_of(StartSlot::Kind kind,
                                 std::optional<std::pair<StartSelection, std::uint32_t>> attempt) {
    // A selection can be empty when the settings no longer hold any target or account left to
    // retry; no slot is then offered, so no attempt is spent on it.
    if (!attempt || attempt->first.empty()) return std::nullopt;
    StartSlot slot;
    slot.kind = kind;
    slot.selection = std::move(attempt->first);
    slot.attempts_before = attempt->second;
    return slot;
}

}  // namespace

std::string StartSlot::text() const {
    // The attempt number is part of the text because the scheduler claims slots by it:
    // "repeat:5000:0" and its retry "repeat:5000:1" are separate claims.
    const std::string attempt = ":" + std::to_string(attempts_before);
    if (kind == Kind::daily) return "daily:" + date + attempt;
    return "repeat:" + std::to_string(base) + attempt;
}

RepeatCycle repeat_cycle(HourMinute time, const LocalNow& now) {
    LocalDate day = now.date;
    std::int64_t start = local_time_ms(day, time);
    // With a set time of 08:00 and now 07:30, the start becomes yesterday's 08:00, next is today's
    // and previous is that of two days ago. A start equal to now stays today's.
    if (start > now.ms) {
        day = add_days(day, -1);
        start = local_time_ms(day, time);
    }
    // Each neighbour is worked out from its calendar day, not by adding 24 hours, since a day on
    // which the clocks change is shorter or longer.
    return {.day = day,
            .start = start,
            .next = local_time_ms(add_days(day, 1), time),
            .previous = local_time_ms(add_days(day, -1), time)};
}

std::optional<LocalDate> daily_window_date(const RepeatCycle& cycle, std::int64_t now_ms) {
    // The start is included and the end is not: a window from 08:00 is open up to 11:00:59.999 and
    // closed at 11:01.
    if (cycle.start <= now_ms && now_ms < saturating_add(cycle.start, kAfterDailyWindowMs))
        return cycle.day;
    return std::nullopt;
}

std::optional<LocalDate> daily_slot_date(HourMinute time, const LocalNow& now) {
    return daily_window_date(repeat_cycle(time, now), now.ms);
}

bool slot_due(HourMinute time, std::string_view recorded, const LocalDate& slot_date,
              const LocalNow& now) {
    // Dates are compared as text, so `recorded` must be in the form that local_date_text writes.
    if (recorded == local_date_text(slot_date)) return false;
    const auto open = daily_slot_date(time, now);
    if (!open) return false;
    // This matters only when `slot_date` differs from the open window's date. The callers in this
    // file pass the open date whenever a window is open, so for them the first comparison has
    // already settled it.
    return recorded.empty() || recorded != local_date_text(*open);
}

std::optional<RepeatSlotTime> repeat_slot_time(const RepeatCycle& cycle, std::int64_t last_start_ms,
                                               std::int64_t interval_ms, std::int64_t now_ms) {
    const std::int64_t after_last = saturating_add(last_start_ms, interval_ms);
    // A start at the very instant the cycle begins belongs to this cycle. Its own time names the
    // slot, so every further start opens a new one.
    if (cycle.start <= last_start_ms && last_start_ms <= now_ms)
        return RepeatSlotTime{.base = last_start_ms, .earliest = after_last};
    // No start yet in this cycle (or one dated in the future): after a day without starts the
    // repeat waits for the next daily start.
    if (last_start_ms < cycle.previous) return std::nullopt;
    // With a cycle from 08:00 and an interval of 5 hours, a last start at 22:00 the evening before
    // gives 11:01, since 03:00 is earlier; a last start at 07:30 gives 12:30.
    std::int64_t earliest = saturating_add(cycle.start, kAfterDailyWindowMs);
    // A last start dated after now is left out, or it would push the repeat even further into the
    // future.
    if (last_start_ms <= now_ms) earliest = std::max(earliest, after_last);
    return RepeatSlotTime{.base = cycle.start, .earliest = earliest};
}

StartSelection retry_selection(const AutoStartSettings& settings,
                               const std::vector<WakeTarget>& retry,
                               const std::vector<std::string>& retry_accounts) {
    // Two empty lists mean that nothing was narrowed down, not that nothing is left to do.
    if (retry.empty() && retry_accounts.empty()) return everything(settings);
    StartSelection selection;
    for (const WakeTarget target : settings.targets)
        if (contains(retry, target)) selection.targets.push_back(target);
    for (const AccountTarget& account : settings.account_targets)
        if (contains(retry_accounts, account.id)) selection.accounts.push_back(account);
    return selection;
}

std::optional<StartSlot> daily_decision(const AutoStartSettings& settings,
                                        const AutoStartState& state, const LocalNow& now) {
    const HourMinute time = settings.start_time();
    // Today's date is only a stand-by for when no window is open; slot_due then answers false, so
    // it never names a slot. After midnight an open window keeps yesterday's date.
    const LocalDate date = daily_slot_date(time, now).value_or(now.date);
    if (!slot_due(time, state.last_run_date, date, now)) return std::nullopt;
    const std::string date_text = local_date_text(date);
    // Attempts recorded for another date are ignored, so each new daily slot begins with none
    // used.
    const bool recorded = state.daily && state.daily->date == date_text;
    auto slot =
        slot_of(StartSlot::Kind::daily,
                next_attempt(settings, recorded ? &state.daily->attempts : nullptr, now.ms));
    if (slot) slot->date = date_text;
    return slot;
}

std::optional<StartSlot> repeat_decision(const AutoStartSettings& settings,
                                         const AutoStartState& state, const LocalNow& now) {
    const RepeatCycle cycle = repeat_cycle(settings.start_time(), now);
    const std::int64_t interval_ms = settings.interval_ms();
    const auto due = repeat_slot_time(cycle, state.last_start_ms, interval_ms, now.ms);
    if (!due || now.ms < due->earliest) return std::nullopt;
    // A window started now would still run at the next daily start.
    if (saturating_add(now.ms, interval_ms) > cycle.next) return std::nullopt;
    // A new successful start or a new cycle brings another base, which leaves attempts recorded
    // under the old one without effect.
    const bool recorded = state.repeat && state.repeat->base == due->base;
    auto slot =
        slot_of(StartSlot::Kind::repeat,
                next_attempt(settings, recorded ? &state.repeat->attempts : nullptr, now.ms));
    if (slot) slot->base = due->base;
    return slot;
}

bool run_counts_as_start(const std::vector<TargetResult>& results) {
    // An empty result list is no start, because any_of finds nothing in it.
    const bool started = std::ranges::any_of(
        results, [](const TargetResult& r) { return r.outcome == WakeOutcome::ok; });
    return started && std::ranges::all_of(results, [](const TargetResult& r) {
               return r.outcome == WakeOutcome::ok || r.outcome == WakeOutcome::not_ready;
           });
}

std::uint32_t attempts_after_run(const std::vector<TargetResult>& results, std::uint32_t previous) {
    const bool any_failed = std::ranges::any_of(results, failed);
    const bool only_not_ready = std::ranges::all_of(results, [](const TargetResult& r) {
        return !failed(r) || r.outcome == WakeOutcome::not_ready;
    });
    // Both tests are needed: all_of also holds for an empty list or one without failures, and
    // those must not use up the attempts.
    if (any_failed && only_not_ready) return kMaxAttempts;
    // Stays at the largest value instead of wrapping to 0, which would make the slot look untried.
    return previous == std::numeric_limits<std::uint32_t>::max() ? previous : previous + 1;
}

std::pair<std::vector<WakeTarget>, std::vector<std::string>> retry_lists_after_run(
    const std::vector<TargetResult>& results, const std::vector<WakeTarget>& previous_targets,
    const std::vector<std::string>& previous_accounts) {
    // An empty result list lands here too and keeps the previous lists. If those are empty, the
    // next attempt runs everything again.
    if (std::ranges::all_of(results, failed)) return {previous_targets, previous_accounts};
    std::vector<WakeTarget> targets;
    std::vector<std::string> accounts;
    for (const TargetResult& result : results) {
        // If one target started, one failed and one was not ready, only the failed one is left to
        // retry.
        if (!failed(result) || result.outcome == WakeOutcome::not_ready) continue;
        if (result.account)
            accounts.push_back(*result.account);
        else
            targets.push_back(result.target);
    }
    // unique drops only neighbouring duplicates, so the lists are sorted first. The order does not
    // matter later, as retry_selection follows the settings.
    std::ranges::sort(targets);
    std::ranges::sort(accounts);
    targets.erase(std::ranges::unique(targets).begin(), targets.end());
    accounts.erase(std::ranges::unique(accounts).begin(), accounts.end());
    return {targets, accounts};
}

void record_run(AutoStartState& state, const StartSlot& slot,
                const std::vector<TargetResult>& results, std::int64_t run_ms) {
    const bool daily = slot.kind == StartSlot::Kind::daily;
    LastRun last{.at = run_ms, .results = results, .counted = false, .retry = false};
    if (run_counts_as_start(results)) {
        // Set for daily starts as well, since the repeat counts its interval from the last start
        // of either kind.
        state.last_start_ms = run_ms;
        if (daily) {
            state.last_run_date = slot.date;
            state.daily.reset();
        } else {
            state.repeat.reset();
        }
        last.counted = true;
    } else {
        // last_run_date and last_start_ms stay as they were after a failed run, so the slot
        // remains due. Earlier attempts count only if they belong to this same slot.
        const SlotAttempts* previous = nullptr;
        if (daily && state.daily && state.daily->date == slot.date)
            previous = &state.daily->attempts;
        if (!daily && state.repeat && state.repeat->base == slot.base)
            previous = &state.repeat->attempts;
        static const SlotAttempts kNone;
        // `before` may refer into `state`, so the new attempts must be complete before state.daily
        // or state.repeat is replaced below.
        const SlotAttempts& before = previous ? *previous : kNone;
        auto [retry, retry_accounts] =
            retry_lists_after_run(results, before.retry, before.retry_accounts);
        const SlotAttempts attempts{.count = attempts_after_run(results, before.count),
                                    .last_ms = run_ms,
                                    .retry = std::move(retry),
                                    .retry_accounts = std::move(retry_accounts)};
        // After the third failure the count is 3 and no retry is announced.
        last.retry = attempts.count < kMaxAttempts;
        if (daily)
            state.daily = DailyAttempts{slot.date, attempts};
        else
            state.repeat = RepeatAttempts{slot.base, attempts};
    }
    state.last = std::move(last);
}

std::optional<LocalDate> remind_due_date(const AutoStartSettings& settings,
                                         std::string_view last_remind_date, const LocalNow& now) {
    // The reminder has its own targets and its own recorded date, so a daily start that has
    // already run does not silence it.
    if (!settings.on || settings.remind_targets.empty()) return std::nullopt;
    const HourMinute time = settings.start_time();
    const LocalDate date = daily_slot_date(time, now).value_or(now.date);
    if (!slot_due(time, last_remind_date, date, now)) return std::nullopt;
    return date;
}

std::optional<LocalDate> closed_window_date(HourMinute time, const LocalNow& now) {
    const RepeatCycle cycle = repeat_cycle(time, now);
    if (daily_window_date(cycle, now.ms)) return std::nullopt;
    // With a set time of 08:00 this is today's date at 12:00, but yesterday's at 07:00.
    return cycle.day;
}

}  // namespace gw
