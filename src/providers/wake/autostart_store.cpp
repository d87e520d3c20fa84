/*
 * Keeps the scheduler's state and its last claimed slot as two JSON files in the data folder.
 * Reading is strict: the small readers throw BadState at the first value that breaks a rule, and
 * autostart_state_parse turns that into no state, which the load functions replace with the empty
 * one. Both kinds of write go through replace_data_file, which sets a damaged old file aside
 * before replacing it. What autostart_state_text writes must stay acceptable to state_of, or the
 * next load would treat the file as damaged.
 */
#include "providers/wake/autostart_store.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"
#include "base/json_text.hpp"
#include "core/data_files.hpp"

namespace gw {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The state file holds a few short records; anything far larger or deeper is not one of ours.
constexpr std::size_t kMaxFileBytes = 256 * 1024;
constexpr JsonBounds kStateFileBounds{.max_bytes = kMaxFileBytes, .max_depth = 32};

// Any break of the state file's rules; the whole file then reads as the empty state.
struct BadState {};

// A null pointer means the key is missing. A key that holds JSON null gives a pointer to that
// value, which text_of, bool_of and integer_of refuse and optional_of treats as missing.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text_of(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return {};
    if (!value->is_string()) throw BadState();
    return value->get<std::string>();
}

bool bool_of(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return false;
    if (!value->is_boolean()) throw BadState();
    return value->get<bool>();
}

// Refuses a number that does not fit Int, where a bare cast would change its value: 4294967296
// read as std::uint32_t would become 0. A number with a fraction part, even 3.0, is not an integer
// here and is refused too.
template <typename Int>
Int integer_of(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return 0;
    if (!value->is_number_integer()) throw BadState();
    if (value->is_number_unsigned()) {
        if (value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<Int>::max()))
            throw BadState();
        return static_cast<Int>(value->get<std::uint64_t>());
    }
    const auto number = value->get<std::int64_t>();
    // Positive numbers were handled above, so only the lower end needs a check. For std::uint32_t
    // that end is 0, so -1 is refused.
    if (number < std::int64_t(std::numeric_limits<Int>::min())) throw BadState();
    return static_cast<Int>(number);
}

// The value at `key` when it is there and not null; an object or array as `want` says.
const json* optional_of(const json& object, const char* key, json::value_t want) {
    const json* value = member(object, key);
    if (!value || value->is_null()) return nullptr;
    if (value->type() != want) throw BadState();
    return value;
}

// A missing or null list reads as empty, but a single entry that is not text refuses the whole
// file.
std::vector<std::string> texts_of(const json& object, const char* key) {
    std::vector<std::string> texts;
    if (const json* list = optional_of(object, key, json::value_t::array)) {
        for (const json& entry : *list) {
            if (!entry.is_string()) throw BadState();
            texts.push_back(entry.get<std::string>());
        }
    }
    return texts;
}

SlotAttempts attempts_of(const json& object) {
    SlotAttempts attempts{.count = integer_of<std::uint32_t>(object, "count"),
                          .last_ms = integer_of<std::int64_t>(object, "lastMs"),
                          .retry = {},
                          .retry_accounts = texts_of(object, "retryAccounts")};
    for (const std::string& text : texts_of(object, "retry")) {
        const auto target = wake_target_parse(text);
        // An unknown target is refused, not skipped: skipping the only entry could leave both
        // retry lists empty, which means that everything is tried again.
        if (!target) throw BadState();
        attempts.retry.push_back(*target);
    }
    return attempts;
}

LastRun last_run_of(const json& object) {
    LastRun last{.at = integer_of<std::int64_t>(object, "at"),
                 .results = {},
                 .counted = bool_of(object, "counted"),
                 .retry = bool_of(object, "retry")};
    if (const json* results = optional_of(object, "results", json::value_t::array)) {
        for (const json& entry : *results) {
            // The result is checked before it is moved from, and one bad entry refuses the whole
            // state, so the panel does not show a run with results left out.
            auto result = target_result_from_json(entry);
            if (!result) throw BadState();
            last.results.push_back(std::move(*result));
        }
    }
    return last;
}

AutoStartState state_of(const json& object) {
    if (!object.is_object()) throw BadState();
    AutoStartState state;
    state.last_run_date = text_of(object, "lastRunDate");
    state.last_start_ms = integer_of<std::int64_t>(object, "lastStartMs");
    // A missing or null record stays an empty optional. That differs from an empty object, which
    // gives a record with a count of 0 and no date.
    if (const json* daily = optional_of(object, "daily", json::value_t::object))
        state.daily = DailyAttempts{text_of(*daily, "date"), attempts_of(*daily)};
    if (const json* repeat = optional_of(object, "repeat", json::value_t::object))
        state.repeat =
            RepeatAttempts{integer_of<std::int64_t>(*repeat, "base"), attempts_of(*repeat)};
    if (const json* last = optional_of(object, "last", json::value_t::object))
        state.last = last_run_of(*last);
    state.last_remind_date = text_of(object, "lastRemindDate");
    return state;
}

void put_attempts(ordered_json& out, const SlotAttempts& attempts) {
    out["count"] = attempts.count;
    out["lastMs"] = attempts.last_ms;
    // This reference must not be used after the next key is added to the object: ordered_json
    // keeps its members in a vector, which may move them when it grows.
    ordered_json& retry = out["retry"] = ordered_json::array();
    for (const WakeTarget target : attempts.retry)
        retry.push_back(wake_target_text(target));
    out["retryAccounts"] = attempts.retry_accounts;
}

ordered_json last_run_json(const LastRun& last) {
    ordered_json out;
    out["at"] = last.at;
    ordered_json& results = out["results"] = ordered_json::array();
    // The result comes as JSON text, so it is parsed again to be stored as a nested value; pushed
    // as it is, it would become one quoted string.
    for (const TargetResult& result : last.results)
        results.push_back(ordered_json::parse(target_result_json(result)));
    out["counted"] = last.counted;
    out["retry"] = last.retry;
    return out;
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Sets aside a damaged file of the data folder (text that `readable` refuses) with a line in
// poll.log, so that nothing the user might want back is lost without a trace.
void set_aside_if_damaged(const std::filesystem::path& path, const FileRead& read,
                          bool (*readable)(std::string_view)) {
    // A file that was not read whole is left alone, since its content cannot be judged, and a
    // blank one holds nothing worth keeping.
    if (read.read_whole() && !blank(read.bytes) && !readable(read.bytes))
        set_aside_damaged(path, read);
}

FileRead load_store_file(const std::filesystem::path& path) {
    return load_data_file(path, kMaxFileBytes);
}

// The old file must be looked at before the write, which would otherwise replace damaged text with
// no copy left. If the folder cannot be created, the call ends before the file is read or written.
// The caller gets the failure of the folder or of the write.
FileError replace_data_file(const std::filesystem::path& data_dir, const char* name,
                            std::string_view content, bool (*readable)(std::string_view)) {
    if (const FileError failure = create_private_dirs(data_dir)) return failure;
    const auto path = data_dir / name;
    set_aside_if_damaged(path, load_store_file(path), readable);
    return write_file_atomic(path, content);
}

// Uses the same parser as loading, so a file is set aside in just those cases where its text would
// read as the empty state.
bool state_readable(std::string_view text) {
    return autostart_state_parse(text).has_value();
}

AutoStartState state_or_empty(const FileRead& read) {
    if (!read.read_whole()) return {};
    return autostart_state_parse(read.bytes).value_or(AutoStartState{});
}

// The slot stored in a slot file's text, when it holds one.
std::optional<std::string> stored_slot(std::string_view text) {
    if (text.size() > kMaxFileBytes) return std::nullopt;
    const json file = parse_json(text);
    if (!file.is_object()) return std::nullopt;
    const auto slot = file.find("slot");
    if (slot == file.end() || !slot->is_string()) return std::nullopt;
    return slot->get<std::string>();
}

bool slot_readable(std::string_view text) {
    return stored_slot(text).has_value();
}

}  // namespace

std::string autostart_state_text(const AutoStartState& state) {
    ordered_json out;
    out["lastRunDate"] = state.last_run_date;
    out["lastStartMs"] = state.last_start_ms;
    // Storing null first fixes the place of the key and is what stays when there is no record.
    // When there is one, indexing the null value turns it into an object.
    out["daily"] = nullptr;
    if (state.daily) {
        out["daily"]["date"] = state.daily->date;
        put_attempts(out["daily"], state.daily->attempts);
    }
    out["repeat"] = nullptr;
    if (state.repeat) {
        out["repeat"]["base"] = state.repeat->base;
        put_attempts(out["repeat"], state.repeat->attempts);
    }
    out["last"] = state.last ? last_run_json(*state.last) : ordered_json(nullptr);
    out["lastRemindDate"] = state.last_remind_date;
    return json_text(out);
}

std::optional<AutoStartState> autostart_state_parse(std::string_view text) {
    const json parsed = parse_json_unique_keys(text, kStateFileBounds);
    if (parsed.is_discarded()) return std::nullopt;
    // A throw from any depth of state_of ends here and drops the partly filled state, so the
    // caller gets a complete state or none.
    try {
        return state_of(parsed);
    } catch (const BadState&) {
        return std::nullopt;
    }
}

AutoStartState autostart_state_load(const std::filesystem::path& data_dir) {
    return state_or_empty(load_store_file(data_dir / kAutoStartStateFile));
}

AutoStartState autostart_state_load_setting_aside(const std::filesystem::path& data_dir) {
    const auto path = data_dir / kAutoStartStateFile;
    // One read serves both the check and the result, so the text judged damaged is the same text
    // the returned state comes from.
    const FileRead read = load_store_file(path);
    set_aside_if_damaged(path, read, state_readable);
    return state_or_empty(read);
}

FileError autostart_state_save(const std::filesystem::path& data_dir, const AutoStartState& state) {
    return replace_data_file(data_dir, kAutoStartStateFile, autostart_state_text(state),
                             state_readable);
}

bool autostart_slot_claim(const std::filesystem::path& data_dir, std::string_view slot,
                          std::int64_t now_ms) {
    // A file that holds no slot gives an empty optional, which equals no slot, so the claim goes
    // ahead. Slots are compared as whole texts: a stored "daily:2026-03-02:0" does not block
    // "daily:2026-03-02:1". Only the latest slot is stored, so an earlier one could be claimed
    // again after another.
    if (const FileRead read = load_store_file(data_dir / kAutoStartSlotFile); read.read_whole())
        if (stored_slot(read.bytes) == slot) return false;
    ordered_json claim;
    claim["at"] = now_ms;
    claim["slot"] = slot;
    // A failed write still counts as claimed: the caller keeps the slot in memory too.
    replace_data_file(data_dir, kAutoStartSlotFile, json_text(claim), slot_readable);
    return true;
}

}  // namespace gw
