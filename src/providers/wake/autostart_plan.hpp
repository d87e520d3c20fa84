#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/wake/autostart_settings.hpp"
#include "providers/wake/autostart_store.hpp"
#include "providers/wake/autostart_time.hpp"
#include "providers/wake/wake_target.hpp"

namespace gw {

// The daily start may begin up to this many minutes after the set time; the repeat may take
// over once the whole last minute of that window has passed.
inline constexpr int kDailyWindowMins = 180;
inline constexpr std::int64_t kAfterDailyWindowMs = (kDailyWindowMins + 1) * 60'000LL;
// A failed start is tried again no sooner than this after the attempt ended, at most 3 times.
inline constexpr std::int64_t kRetryPauseMs = 30 * 60'000;
inline constexpr std::uint32_t kMaxAttempts = 3;

// What to start: the targets and extra accounts of one attempt.
struct StartSelection {
    std::vector<WakeTarget> targets;
    std::vector<AccountTarget> accounts;

    bool empty() const { return targets.empty() && accounts.empty(); }
};

// One attempt of a daily slot (a local date) or a repeat slot (its base time).
struct StartSlot {
    enum class Kind { daily, repeat } kind = Kind::daily;
    std::string date;       // daily: YYYY-MM-DD
    std::int64_t base = 0;  // repeat
    std::uint32_t attempts_before = 0;
    StartSelection selection;

    // "daily:<date>:<n>" or "repeat:<base>:<n>", n the attempts already made.
    std::string text() const;
};

// The daily cycle around now, in ms: the set time today (yesterday when today's lies ahead),
// the same time the day after it and the day before it. A set time that the clocks skip stands
// for the instant one hour later, one that they repeat for its first occurrence.
struct RepeatCycle {
    LocalDate day;  // the local date of `start`
    std::int64_t start = 0;
    std::int64_t next = 0;
    std::int64_t previous = 0;
};
RepeatCycle repeat_cycle(HourMinute time, const LocalNow& now);

// The local date of the daily window open at `now_ms`, if any: the cycle's day while now lies
// within 180 whole minutes after the cycle's start, the last minute included. The window is
// counted from the instant the set time stands for, so the scheduler and the view of the next
// start agree on the days the clocks change.
std::optional<LocalDate> daily_window_date(const RepeatCycle& cycle, std::int64_t now_ms);
// The same for the set time `time` (a window that began late yesterday may still be open).
std::optional<LocalDate> daily_slot_date(HourMinute time, const LocalNow& now);

// Whether the slot of `slot_date` is still to be served: it is not the `recorded` date (nor is
// `recorded` the date of the window now open), and a daily window is open now.
bool slot_due(HourMinute time, std::string_view recorded, const LocalDate& slot_date,
              const LocalNow& now);

// The repeat slot of a cycle: the time that names it and the earliest instant its first attempt
// may begin.
struct RepeatSlotTime {
    std::int64_t base = 0;
    std::int64_t earliest = 0;
};
// After a start in this cycle, the interval after that start. Otherwise, when the previous cycle
// had a start, once this cycle's daily window is over, and never within the interval after the
// last start; none when the previous cycle had no start. Intervals are elapsed time, whatever
// the clocks do meanwhile.
std::optional<RepeatSlotTime> repeat_slot_time(const RepeatCycle& cycle, std::int64_t last_start_ms,
                                               std::int64_t interval_ms, std::int64_t now_ms);

// What a further attempt runs: everything when both retry lists are empty, else the listed
// targets and accounts that the settings still hold, in the order of the settings.
StartSelection retry_selection(const AutoStartSettings& settings,
                               const std::vector<WakeTarget>& retry,
                               const std::vector<std::string>& retry_accounts);

// The attempt of the daily slot due now, if any.
std::optional<StartSlot> daily_decision(const AutoStartSettings& settings,
                                        const AutoStartState& state, const LocalNow& now);
// The attempt of the repeat slot due now, if any (`settings.repeat` is not looked at).
std::optional<StartSlot> repeat_decision(const AutoStartSettings& settings,
                                         const AutoStartState& state, const LocalNow& now);

// A run counts as a start when something started and nothing else failed but for tools that
// were not ready.
bool run_counts_as_start(const std::vector<TargetResult>& results);
// The attempts made after a failed run: all used up when only tools that were not ready
// failed, since trying again cannot help.
std::uint32_t attempts_after_run(const std::vector<TargetResult>& results, std::uint32_t previous);
// What a failed run leaves to try again: the targets and accounts that failed for a reason
// other than not being ready; the previous lists when everything failed.
std::pair<std::vector<WakeTarget>, std::vector<std::string>> retry_lists_after_run(
    const std::vector<TargetResult>& results, const std::vector<WakeTarget>& previous_targets,
    const std::vector<std::string>& previous_accounts);

// Records a finished run of `slot` in `state`, at `run_ms`.
void record_run(AutoStartState& state, const StartSlot& slot,
                const std::vector<TargetResult>& results, std::int64_t run_ms);

// The date whose Antigravity reminder is due now, if any.
std::optional<LocalDate> remind_due_date(const AutoStartSettings& settings,
                                         std::string_view last_remind_date, const LocalNow& now);

// While no daily window is open: the date of the window that closed last.
std::optional<LocalDate> closed_window_date(HourMinute time, const LocalNow& now);

}  // namespace gw
