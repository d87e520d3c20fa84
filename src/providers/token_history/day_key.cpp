/*
 * Turns timestamps into calendar days of one time zone. DayKeys remembers the span over which the
 * last offset holds and asks the zone again only when a time falls outside it. That memory changes
 * during calls without a lock, so threads must not share one object.
 */
#include "providers/token_history/day_key.hpp"

#include <date/tz.h>

#include <chrono>
#include <limits>

#include "base/time_text.hpp"

namespace gw {

namespace {

constexpr std::size_t kDateBytes = 10;
constexpr std::int64_t kDayMs = 86'400'000;

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Seconds as milliseconds, held within the 64-bit range (a zone's first and last spans are open).
std::int64_t clamped_ms(date::sys_seconds time) {
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
    const std::int64_t seconds = time.time_since_epoch().count();
    if (seconds >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return seconds * 1000;
}

// Rounds towards minus infinity, where plain division rounds towards zero. One millisecond before
// the epoch must fall on day -1, which is 1969-12-31, and not on day 0.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

}  // namespace

std::optional<std::string> DayKeys::operator()(std::string_view timestamp) {
    if (const auto ms = rfc3339_ms(timestamp)) return local_date(static_cast<std::int64_t>(*ms));
    if (timestamp.size() < kDateBytes) return std::nullopt;
    // A continuation byte right after the cut means that the cut would split a UTF-8 character.
    if (timestamp.size() > kDateBytes && is_continuation_byte(timestamp[kDateBytes]))
        return std::nullopt;
    return std::string(timestamp.substr(0, kDateBytes));
}

std::string DayKeys::local_date(std::int64_t epoch_ms) {
    // The span starts out empty, from 0 to 0, so the first call always looks the zone up.
    if (epoch_ms < span_begin_ms_ || epoch_ms >= span_end_ms_) {
        const date::sys_time<std::chrono::milliseconds> instant{
            std::chrono::milliseconds{epoch_ms}};
        const date::sys_info info = zone_.get_info(date::floor<std::chrono::seconds>(instant));
        span_begin_ms_ = clamped_ms(info.begin);
        span_end_ms_ = clamped_ms(info.end);
        offset_ms_ = info.offset.count() * 1000;
    }
    // The offset is added before the division, so the day changes at local midnight: time 0 at
    // five hours behind UTC gives day -1.
    const date::sys_days day{date::days{floor_div(epoch_ms + offset_ms_, kDayMs)}};
    const date::year_month_day date{day};
    const int year = static_cast<int>(date.year());
    // The digits below are written by hand for four-digit years only; other years go to the
    // library.
    if (year < 0 || year > 9999) return date::format("%Y-%m-%d", day);
    const unsigned month = static_cast<unsigned>(date.month());
    const unsigned day_of_month = static_cast<unsigned>(date.day());
    // Keeps the last digit of its argument: for 2024, year / 100 is 20 and gives "0".
    const auto digit = [](unsigned value) { return static_cast<char>('0' + value % 10); };
    return {digit(year / 1000),
            digit(year / 100),
            digit(year / 10),
            digit(year),
            '-',
            digit(month / 10),
            digit(month),
            '-',
            digit(day_of_month / 10),
            digit(day_of_month)};
}

std::optional<std::string> day_key(std::string_view timestamp, const TimeZone& zone) {
    return DayKeys(zone)(timestamp);
}

}  // namespace gw
