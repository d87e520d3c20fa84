#include "base/time_zone_rule.hpp"

#include <date/tz.h>

#include <algorithm>
#include <utility>

namespace gw {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;
using Change = TimeZoneRule::Change;

// Where a rule names no days, the C library takes those of the United States.
constexpr Change kUsStart{.month = 3, .week = 2};
constexpr Change kUsEnd{.month = 11, .week = 1};

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool take(std::string_view& text, char c) {
    if (!text.starts_with(c)) return false;
    text.remove_prefix(1);
    return true;
}

// One to `most` digits.
std::optional<unsigned> take_number(std::string_view& text, std::size_t most) {
    std::size_t length = 0;
    unsigned value = 0;
    for (; length < most && length < text.size() && is_digit(text[length]); ++length)
        value = value * 10 + static_cast<unsigned>(text[length] - '0');
    if (length == 0) return std::nullopt;
    text.remove_prefix(length);
    return value;
}

// An abbreviation: three letters or more, or three or more letters, digits and signs in "<>".
std::optional<std::string> take_name(std::string_view& text) {
    const auto letters = std::find_if_not(text.begin(), text.end(), is_letter) - text.begin();
    if (letters >= 3) {
        std::string name(text.substr(0, static_cast<std::size_t>(letters)));
        text.remove_prefix(static_cast<std::size_t>(letters));
        return name;
    }
    const auto close = text.find('>');
    if (!text.starts_with('<') || close == std::string_view::npos || close < 4) return std::nullopt;
    const std::string_view name = text.substr(1, close - 1);
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '+' || c == '-'; }))
        return std::nullopt;
    text.remove_prefix(close + 1);
    return std::string(name);
}

// "[+-]h[:mm[:ss]]" with up to `hour_digits` digits of hours, as written (a "-" makes it
// negative). A zone's offset is `clamped` as the C library clamps it: to 24 hours, 59 minutes
// and 59 seconds.
std::optional<seconds> take_time(std::string_view& text, std::size_t hour_digits, bool clamped) {
    const bool negative = take(text, '-');
    if (!negative) take(text, '+');
    auto hour = take_number(text, hour_digits);
    std::optional<unsigned> minute = 0;
    std::optional<unsigned> second = 0;
    if (hour && take(text, ':')) {
        minute = take_number(text, 2);
        if (minute && take(text, ':')) second = take_number(text, 2);
    }
    if (!hour || !minute || !second) return std::nullopt;
    if (clamped) {
        hour = std::min(*hour, 24u);
        minute = std::min(*minute, 59u);
        second = std::min(*second, 59u);
    }
    const seconds time = hours{*hour} + minutes{*minute} + seconds{*second};
    return negative ? -time : time;
}

// A zone's offset as the rule writes it, west of UTC, turned east.
std::optional<seconds> take_offset(std::string_view& text) {
    const auto written = take_time(text, 2, true);
    if (!written) return std::nullopt;
    return -*written;
}

// "Jn", "n" or "Mm.w.d", then "/time" when given; `otherwise` at the end of the text.
std::optional<Change> take_change(std::string_view& text, const Change& otherwise) {
    if (text.empty()) return otherwise;
    Change change;
    if (take(text, 'J')) {
        change.day = Change::Day::julian;
        const auto number = take_number(text, 3);
        if (!number || *number < 1 || *number > 365) return std::nullopt;
        change.number = *number;
    } else if (is_digit(text.front())) {
        change.day = Change::Day::day_of_year;
        const auto number = take_number(text, 3);
        if (!number || *number > 365) return std::nullopt;
        change.number = *number;
    } else if (take(text, 'M')) {
        const auto month = take_number(text, 2);
        const auto week = month && take(text, '.') ? take_number(text, 1) : std::nullopt;
        const auto weekday = week && take(text, '.') ? take_number(text, 1) : std::nullopt;
        if (!weekday) return std::nullopt;
        change.month = *month;
        change.week = *week;
        change.weekday = *weekday;
        if (change.month < 1 || change.month > 12 || change.week < 1 || change.week > 5 ||
            change.weekday > 6)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (take(text, '/')) {
        const auto time = take_time(text, 3, false);
        if (!time) return std::nullopt;
        change.time = *time;
    }
    return change;
}

date::sys_days day_of_change(const Change& change, date::year year) {
    const date::sys_days new_year{year / date::January / 1};
    switch (change.day) {
        case Change::Day::julian: {
            // Day 60 is March 1 in every year.
            const bool past_leap_day = change.number >= 60 && year.is_leap();
            return new_year + date::days{change.number - 1 + (past_leap_day ? 1 : 0)};
        }
        case Change::Day::day_of_year:
            return new_year + date::days{change.number};
        case Change::Day::weekday_of_month:
            break;
    }
    const auto month = year / date::month{change.month};
    const date::weekday weekday{change.weekday};
    if (change.week == 5) return date::sys_days{month / weekday[date::last]};
    return date::sys_days{month / weekday[change.week]};
}

// The instant of a change in `year`, its time of day read in the offset that held until then.
sys_seconds instant_of_change(const Change& change, date::year year, seconds offset_before) {
    return sys_seconds{day_of_change(change, year)} + change.time - offset_before;
}

// The years whose changes are computed; an instant before or after them takes the offset their
// first or last instant takes.
constexpr sys_seconds kFirstInstant{date::sys_days{date::year{1} / date::January / 1}};
constexpr sys_seconds kEndInstant{date::sys_days{date::year{10000} / date::January / 1}};

}  // namespace

std::optional<TimeZoneRule> TimeZoneRule::parse(std::string_view text) {
    TimeZoneRule rule;
    rule.text_ = text;
    auto name = take_name(text);
    const auto offset = name ? take_offset(text) : std::nullopt;
    if (!offset) return std::nullopt;
    rule.name_ = std::move(*name);
    rule.offset_ = *offset;
    if (text.empty()) return rule;

    auto daylight_name = take_name(text);
    if (!daylight_name) return std::nullopt;
    rule.has_daylight_ = true;
    rule.daylight_name_ = std::move(*daylight_name);
    rule.daylight_offset_ = rule.offset_ + hours{1};
    if (!text.empty() && !text.starts_with(',')) {
        const auto daylight_offset = take_offset(text);
        if (!daylight_offset) return std::nullopt;
        rule.daylight_offset_ = *daylight_offset;
    }
    take(text, ',');
    auto start = take_change(text, kUsStart);
    if (start) take(text, ',');
    auto end = start ? take_change(text, kUsEnd) : std::nullopt;
    if (!end || !text.empty()) return std::nullopt;
    rule.start_ = *start;
    rule.end_ = *end;
    return rule;
}

date::sys_info TimeZoneRule::info_at(sys_seconds instant) const {
    if (!has_daylight_) return {sys_seconds::min(), sys_seconds::max(), offset_, minutes{0}, name_};
    if (instant < kFirstInstant) {
        date::sys_info info = info_within_year(kFirstInstant);
        info.begin = sys_seconds::min();
        return info;
    }
    if (instant >= kEndInstant) {
        date::sys_info info = info_within_year(kEndInstant - seconds{1});
        info.end = sys_seconds::max();
        return info;
    }
    return info_within_year(instant);
}

date::sys_info TimeZoneRule::info_within_year(sys_seconds instant) const {
    const date::year year = date::year_month_day{date::floor<date::days>(instant)}.year();
    const sys_seconds start = instant_of_change(start_, year, offset_);
    const sys_seconds end = instant_of_change(end_, year, daylight_offset_);
    // Where daylight-saving time ends before it starts, it holds over the turn of the year.
    const bool daylight =
        start > end ? instant < end || instant >= start : instant >= start && instant < end;
    date::sys_info info;
    info.begin = date::sys_days{year / date::January / 1};
    info.end = date::sys_days{(year + date::years{1}) / date::January / 1};
    info.offset = daylight ? daylight_offset_ : offset_;
    info.save = std::chrono::duration_cast<minutes>(info.offset - offset_);
    info.abbrev = daylight ? daylight_name_ : name_;
    for (const sys_seconds change : {start, end}) {
        if (change <= instant && change > info.begin) info.begin = change;
        if (change > instant && change < info.end) info.end = change;
    }
    return info;
}

date::local_info TimeZoneRule::info_at(date::local_seconds local) const {
    const sys_seconds as_if_utc{local.time_since_epoch()};
    const date::sys_info standard = info_at(as_if_utc - offset_);
    if (!has_daylight_ || daylight_offset_ == offset_)
        return {date::local_info::unique, standard, {}};
    const date::sys_info daylight = info_at(as_if_utc - daylight_offset_);
    // The local time read in each offset: it exists in those whose instant takes that offset.
    const bool in_standard = standard.offset == offset_;
    const bool in_daylight = daylight.offset == daylight_offset_;
    if (in_standard != in_daylight)
        return {date::local_info::unique, in_standard ? standard : daylight, {}};
    // The larger offset reads the local time as the earlier instant.
    const bool daylight_first = daylight_offset_ > offset_;
    return {in_standard ? date::local_info::ambiguous : date::local_info::nonexistent,
            daylight_first ? daylight : standard, daylight_first ? standard : daylight};
}

}  // namespace gw
