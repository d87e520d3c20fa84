/*
 * Converts between instants in milliseconds and the dates and clock times of the computer's time
 * zone, and parses the times and intervals of the settings. Both parsers share hour_minute_fields,
 * which checks only the form, and then apply their own ranges. The zone is looked up at each
 * conversion and not stored, and the rules for skipped and repeated times sit in local_instant
 * alone.
 */
#include "providers/wake/autostart_time.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdio>
#include <limits>

#include "base/time_zone.hpp"
#include "base/unicode.hpp"

namespace gw {

namespace {

using std::chrono::milliseconds;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

date::year_month_day to_ymd(const LocalDate& date) {
    return date::year{date.year} / date::month{date.month} / date::day{date.day};
}

LocalDate from_ymd(const date::year_month_day& ymd) {
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day())};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The instant of a local time. Unique, or ambiguous: the first offset is the one before the
// clocks went back. Skipped: the instant the clocks go forward, the first whose local time is
// past it, as a clock read in minutes of the day passes it then.
date::sys_seconds local_instant(date::local_seconds local) {
    const auto info = local_time_zone().get_info(local);
    if (info.result == date::local_info::nonexistent) return info.second.begin;
    // Local time is UTC plus the offset, so it is subtracted: 07:00 at an offset of two hours is
    // 05:00 UTC.
    return date::sys_seconds{local.time_since_epoch()} - info.first.offset;
}

// One or two digits, ":", exactly two digits (white space around it ignored); no range checks.
std::optional<HourMinute> hour_minute_fields(std::string_view text) {
    text = trim_white_space(text);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view hours = text.substr(0, colon);
    const std::string_view minutes = text.substr(colon + 1);
    // Two digits at most keep the hour below 100, so the sum below cannot overflow.
    if (hours.empty() || hours.size() > 2 || minutes.size() != 2) return std::nullopt;
    int hour = 0;
    for (const char c : hours) {
        if (!is_digit(c)) return std::nullopt;
        hour = hour * 10 + (c - '0');
    }
    if (!is_digit(minutes[0]) || !is_digit(minutes[1])) return std::nullopt;
    return HourMinute{hour, (minutes[0] - '0') * 10 + (minutes[1] - '0')};
}

}  // namespace

LocalNow local_now(std::int64_t now_ms) {
    const date::sys_time<milliseconds> instant{milliseconds{now_ms}};
    // Rounding down, not towards zero, keeps instants before 1970 on the right day: in UTC, -1 ms
    // falls on 1969-12-31.
    const auto day = date::floor<date::days>(local_time_zone().to_local(instant));
    return {.ms = now_ms, .date = from_ymd(date::year_month_day{day})};
}

LocalDate add_days(const LocalDate& date, int days) {
    // Counting in days carries over month ends and leap days: 2026-02-28 plus 1 is 2026-03-01.
    return from_ymd(date::year_month_day{date::sys_days{to_ymd(date)} + date::days{days}});
}

std::string local_date_text(const LocalDate& date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", date.year, date.month, date.day);
    return text;
}

std::optional<HourMinute> hhmm_parse(std::string_view text) {
    const auto fields = hour_minute_fields(text);
    if (!fields || fields->hour > 23 || fields->minute > 59) return std::nullopt;
    return fields;
}

std::optional<unsigned> interval_mins_parse(std::string_view text) {
    const auto fields = hour_minute_fields(text);
    if (!fields || fields->minute >= 60) return std::nullopt;
    const int minutes = fields->minute_of_day();
    // The range applies to the total, so "24:00" passes here with 1440 although hhmm_parse refuses
    // it.
    if (minutes < 60 || minutes > 1440) return std::nullopt;
    return static_cast<unsigned>(minutes);
}

std::int64_t local_time_ms(const LocalDate& date, HourMinute time) {
    // The time is added to the local date before the zone applies, so 07:00 stays 07:00 on the
    // clock on a day with a clock change, not seven hours after midnight.
    const date::local_seconds local = date::local_days{to_ymd(date)} +
                                      std::chrono::hours{time.hour} +
                                      std::chrono::minutes{time.minute};
    return std::chrono::duration_cast<milliseconds>(local_instant(local).time_since_epoch())
        .count();
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // Only two numbers of the same sign can overflow, so the sign of b alone tells which end was
    // passed.
    if (__builtin_add_overflow(a, b, &out)) return b < 0 ? kMin : kMax;
    return out;
}

}  // namespace gw
