/*
 * Keeps readings usable between successful reads, in two ways. Cache files hold a time and a
 * reading: a fresh reading is written out, and a later run without one reads the file back and
 * works out its age. In memory, a source's last good reading and last error text are copied out
 * under their own mutexes. Bad input on the file path, such as a missing key or a value of the
 * wrong type, ends in an empty result, and differences between times go through saturating_sub, so
 * an extreme "at" cannot overflow.
 */
#include "refresh/source_cache.hpp"

#include <limits>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "base/json_text.hpp"
#include "core/data_files.hpp"

namespace gw {

namespace {

// A cache file dated further ahead than this is from a clock that was wrong; it is ignored.
constexpr std::int64_t kFutureToleranceMs = 60'000;

// Unsigned values are tested first because is_number_integer is also true for them.
// 9223372036854775808, one above the signed maximum, gives none instead of wrapping to a negative
// time; 5.0 gives none because it is stored as floating point.
std::optional<std::int64_t> as_int64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<nlohmann::json> read_cache_object(const std::filesystem::path& path) {
    const auto text = load_data_text(path);
    if (!text) return std::nullopt;
    auto value = parse_json(*text);
    // A top-level array, text or number counts the same as a file that could not be loaded, so the
    // callers can use find on the result without a type check.
    if (!value.is_object()) return std::nullopt;
    return value;
}

// A missing "at" and an unusable one give the same none; each caller decides whether the reading
// may still be used.
std::optional<std::int64_t> cache_time(const nlohmann::json& object) {
    const auto found = object.find("at");
    return found == object.end() ? std::nullopt : as_int64(*found);
}

}  // namespace

std::filesystem::path last_cache_path(const std::filesystem::path& data_dir, std::string_view id) {
    return data_dir / ("last-" + std::string(id) + ".json");
}

void write_cache_file(const std::filesystem::path& path, const nlohmann::json& reading,
                      std::int64_t now_ms, const FailureReporter& report) {
    // The ordered type keeps insertion order, so "at" is written ahead of "data".
    nlohmann::ordered_json file;
    file["at"] = now_ms;
    file["data"] = reading;
    if (const auto failed = write_file_atomic(path, json_text(file)))
        report("cache-write", *failed);
}

std::optional<CachedReading> read_cache_file(const std::filesystem::path& path) {
    auto object = read_cache_object(path);
    if (!object) return std::nullopt;
    const auto at = cache_time(*object);
    const auto data = object->find("data");
    // Both members are required here, whereas cached_source_read shows a reading that has no
    // usable time. A "data" member holding JSON null still counts as present.
    if (!at || data == object->end()) return std::nullopt;
    return CachedReading{*at, std::move(*data)};
}

ShownReading cached_source_read(const std::filesystem::path& path,
                                std::optional<nlohmann::json> fresh, std::int64_t now_ms,
                                const FailureReporter& report) {
    if (fresh) {
        // The write must come before the move on the next line, which leaves `fresh` without its
        // value.
        write_cache_file(path, *fresh, now_ms, report);
        return {std::move(fresh), std::nullopt, std::nullopt};
    }
    auto object = read_cache_object(path);
    if (!object) return {};
    const auto at = cache_time(*object);
    // Subtracting a negative tolerance adds it, with saturation. With now_ms 1,000,000, an "at" of
    // 1,060,000 is accepted and 1,060,001 makes the whole file ignored.
    if (at && *at > saturating_sub(now_ms, -kFutureToleranceMs)) return {};
    ShownReading shown;
    if (const auto data = object->find("data"); data != object->end()) shown.reading = *data;
    // Division drops the part second: 59,999 ms is shown as 59. Without a usable "at" the reading
    // is shown with no age.
    if (at) shown.age_s = saturating_sub(now_ms, *at) / 1000;
    return shown;
}

TakenResult take_source_result(std::optional<SourceResult>& fresh_entry,
                               LastErrorText& last_error) {
    // The entry is emptied before the lock is taken; last_error.mutex covers only the error text,
    // so the caller must have `fresh_entry` to itself.
    auto entry = std::exchange(fresh_entry, std::nullopt);
    std::lock_guard lock(last_error.mutex);
    if (!entry) return {std::nullopt, last_error.text, false};
    // This copies the error before the next line moves it out. A result without an error clears
    // the kept text, so an old error does not outlive a good read.
    last_error.text = entry->error;
    return {std::move(entry->reading), std::move(entry->error), true};
}

ShownReading last_good_reading(GuardedSourceState& guarded, std::int64_t now_ms, bool stamp_age) {
    std::lock_guard lock(guarded.mutex);
    const SourceState& state = guarded.state;
    if (!state.last_good) return {std::nullopt, state.error, std::nullopt};
    // A last_good_at later than now, as after the clock was set back, gives age 0 instead of a
    // negative one.
    const std::int64_t age =
        std::max<std::int64_t>(saturating_sub(now_ms, state.last_good_at) / 1000, 0);
    // The stamp goes into a copy, so the stored reading never gains "ageSeconds". A reading that
    // is not an object is returned unstamped, with its age still in the result.
    nlohmann::json reading = *state.last_good;
    if (stamp_age && reading.is_object()) reading["ageSeconds"] = age;
    return {std::move(reading), state.error, age};
}

}  // namespace gw
