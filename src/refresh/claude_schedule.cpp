/*
 * Decides when a Claude Code account's usage should be read again. The tightest limit in the last
 * reading sets how long that reading stays good, the failure count sets the wait after the last
 * attempt, and a read is due once both allow it. The reading's age is wall-clock time, the
 * attempt's age monotonic time.
 */
#include "refresh/claude_schedule.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "refresh/source_state.hpp"

namespace gw {

namespace {

constexpr std::int64_t kClockMovedBackMs = 60'000;

std::uint64_t backoff_ms(std::uint32_t failures) {
    switch (failures) {
        case 0:
            return 0;
        case 1:
            return 60'000;
        case 2:
            return 120'000;
        case 3:
            return 300'000;
        default:
            return 900'000;
    }
}

// A line without a numeric used_percentage leaves the minimum as it was.
void add_left(std::optional<double>& smallest, const nlohmann::json& line) {
    if (!line.is_object()) return;
    const auto used = line.find("used_percentage");
    if (used == line.end() || !used->is_number()) return;
    const double left = 100.0 - used->get<double>();
    smallest = smallest ? std::min(*smallest, left) : left;
}

}  // namespace

std::optional<double> claude_percent_left(const nlohmann::json& reading) {
    if (!reading.is_object()) return std::nullopt;
    std::optional<double> smallest;
    for (const char* key : {"fiveHour", "sevenDay"})
        if (const auto line = reading.find(key); line != reading.end()) add_left(smallest, *line);
    if (const auto models = reading.find("models"); models != reading.end() && models->is_array())
        for (const auto& model : *models)
            add_left(smallest, model);
    return smallest;
}

std::uint64_t claude_read_interval_ms(std::optional<double> percent_left) {
    // The bounds are strict: exactly 5 left gives 300'000 ms, exactly 20 gives 900'000, as does an
    // unknown percentage.
    if (percent_left && *percent_left < 5) return 180'000;
    if (percent_left && *percent_left < 20) return 300'000;
    return 900'000;
}

bool retry_due(std::int64_t since_good_ms, std::optional<std::int64_t> since_attempt_ms,
               std::uint32_t failures, std::uint64_t interval_ms) {
    // The sign is tested before the cast, since a negative age would become a huge unsigned one.
    const bool stale = since_good_ms > 0 && std::uint64_t(since_good_ms) > interval_ms;
    if (!stale && since_good_ms >= -kClockMovedBackMs) return false;
    if (!since_attempt_ms) return true;
    // With 2 failures, an attempt 90'000 ms ago still blocks; one 120'000 ms ago does not.
    return *since_attempt_ms >= 0 && std::uint64_t(*since_attempt_ms) >= backoff_ms(failures);
}

bool claude_read_due(const ClaudeSchedule& schedule, std::int64_t now_ms, Instant mono_now) {
    const auto percent = schedule.reading ? claude_percent_left(*schedule.reading) : std::nullopt;
    // Base 0 makes the age equal now_ms itself, far beyond the longest interval.
    const std::int64_t base = percent ? schedule.at : 0;
    std::optional<std::int64_t> since_attempt;
    if (schedule.last_attempt) since_attempt = elapsed_ms(*schedule.last_attempt, mono_now);
    return retry_due(saturating_sub(now_ms, base), since_attempt, schedule.failures,
                     claude_read_interval_ms(percent));
}

}  // namespace gw
