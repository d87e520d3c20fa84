#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "providers/wake/wake_target.hpp"

namespace gw {

// The failed attempts of one start slot, and what to try again: two empty lists mean all.
struct SlotAttempts {
    std::uint32_t count = 0;   // 1 to 3
    std::int64_t last_ms = 0;  // when the last attempt finished
    std::vector<WakeTarget> retry;
    std::vector<std::string> retry_accounts;

    bool operator==(const SlotAttempts&) const = default;
};

// The attempts of the daily slot of a local date.
struct DailyAttempts {
    std::string date;  // YYYY-MM-DD
    SlotAttempts attempts;

    bool operator==(const DailyAttempts&) const = default;
};

// The attempts of the repeat slot that `base` names.
struct RepeatAttempts {
    std::int64_t base = 0;
    SlotAttempts attempts;

    bool operator==(const RepeatAttempts&) const = default;
};

// How the last automatic run went, for the panel.
struct LastRun {
    std::int64_t at = 0;
    std::vector<TargetResult> results;
    bool counted = false;  // the run counted as a start
    bool retry = false;    // the same slot will be tried again

    bool operator==(const LastRun&) const = default;
};

// What the scheduler has done, kept in autostart-state.json. Empty: nothing has happened yet.
struct AutoStartState {
    std::string last_run_date;       // local date of the last daily slot that started
    std::int64_t last_start_ms = 0;  // when the last successful start finished
    std::optional<DailyAttempts> daily;
    std::optional<RepeatAttempts> repeat;
    std::optional<LastRun> last;
    std::string last_remind_date;  // local date of the last Antigravity reminder

    bool operator==(const AutoStartState&) const = default;
};

inline constexpr const char* kAutoStartStateFile = "autostart-state.json";
inline constexpr const char* kAutoStartSlotFile = "autostart-slot.json";

// The state as compact JSON, keys in the order of the fields.
std::string autostart_state_text(const AutoStartState& state);
// The state of such a text; none when it does not parse as one object, repeats a key, holds a
// value of another type, an unknown target, outcome or reason, or anything after the object.
// Unknown keys are ignored and missing ones take their defaults.
std::optional<AutoStartState> autostart_state_parse(std::string_view text);

// The stored state, or the empty one when the file is missing or damaged. Never fails.
AutoStartState autostart_state_load(const std::filesystem::path& data_dir);
// The same for the scheduler, which acts on what it reads: a damaged file is first moved aside
// to autostart-state.json.bad with a line in poll.log, so nothing starts from the empty state
// without a trace.
AutoStartState autostart_state_load_setting_aside(const std::filesystem::path& data_dir);
// Replaces the state file whole. A damaged file is first moved aside as above.
FileError autostart_state_save(const std::filesystem::path& data_dir, const AutoStartState& state);

// Claims the start slot `slot` ("daily:2026-03-02:0"): false when the slot file already holds
// it; otherwise stores {at, slot} and answers true, also when that write fails.
bool autostart_slot_claim(const std::filesystem::path& data_dir, std::string_view slot,
                          std::int64_t now_ms);

}  // namespace gw
