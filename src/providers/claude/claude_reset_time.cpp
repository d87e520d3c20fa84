#include "providers/claude/claude_reset_time.hpp"

#include <date/tz.h>

#include <array>
#include <charconv>
#include <cstdlib>

#include "base/regex.hpp"
#include "base/time_zone.hpp"
#include "base/unicode.hpp"

namespace gw {

namespace {

using std::chrono::seconds;

// A usage window resets within days; a year further from the present than this is no reset time
// of one, however the calendar could place it.
constexpr int kFarestYears = 10;

const Regex& reset_pattern() {
    static const Regex pattern(
        R"(^(?:([A-Z][a-z]{2}) (\d{1,2})(?:, (\d{4}))?(?: at|,) )?(\d{1,2})(?::(\d{2}))?\s*(am|pm))");
    return pattern;
}

// A group of ASCII digits as a number; none when absent or not plain digits.
std::optional<int> number_of(std::optional<std::string_view> group) {
    if (!group) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(group->data(), group->data() + group->size(), value);
    if (error != std::errc{} || end != group->data() + group->size()) return std::nullopt;
    return value;
}

std::optional<unsigned> month_number(std::string_view abbreviation) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (kMonths[i] == abbreviation) return static_cast<unsigned>(i + 1);
    return std::nullopt;
}

std::optional<date::local_days> existing_day(int year, unsigned month, int day) {
    if (day < 1) return std::nullopt;
    const date::year_month_day ymd{date::year{year}, date::month{month},
                                   date::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    return date::local_days{ymd};
}

// Local wall time in `zone` to Unix seconds: none inside a daylight-saving gap, the earlier of
// the two moments inside an overlap.
std::optional<std::int64_t> unix_seconds(date::local_seconds local, const TimeZone& zone) {
    const date::local_info info = zone.get_info(local);
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    const auto moment = local - info.first.offset;
    return moment.time_since_epoch().count();
}

}  // namespace

std::optional<std::int64_t> claude_reset_moment(std::string_view text,
                                                std::chrono::system_clock::time_point present,
                                                const TimeZone& zone) {
    const auto match = reset_pattern().find(trim_white_space(text));
    if (!match) return std::nullopt;
    const auto hour = number_of(match->group(4));
    const auto minutes = match->group(5) ? number_of(match->group(5)) : std::optional<int>(0);
    if (!hour || !minutes || *minutes >= 60) return std::nullopt;
    const seconds time_of_day{((*hour % 12) + (match->group(6) == "pm" ? 12 : 0)) * 3600 +
                              *minutes * 60};

    const auto local_now = zone.to_local(present);
    const auto today = date::floor<date::days>(local_now);
    // Compared in whole seconds: a moment has passed when it lies before the present second
    // rounded up. A reset moment is never turned into finer units, which a far year overflows.
    const auto local_present = date::ceil<seconds>(local_now);
    const date::year_month_day present_date{today};

    const bool month_given = match->group(1).has_value();
    std::optional<date::local_days> day = today;
    std::optional<unsigned> month;
    int year = static_cast<int>(present_date.year());
    if (month_given) {
        month = month_number(*match->group(1));
        const auto day_number = number_of(match->group(2));
        if (match->group(3)) {
            const auto given_year = number_of(match->group(3));
            if (!given_year) return std::nullopt;
            year = *given_year;
        }
        if (!month || !day_number) return std::nullopt;
        if (std::abs(year - static_cast<int>(present_date.year())) > kFarestYears)
            return std::nullopt;
        day = existing_day(year, *month, *day_number);
        if (!day) return std::nullopt;
        if (*day + time_of_day < local_present) day = existing_day(year + 1, *month, *day_number);
        if (!day) return std::nullopt;
    } else if (*day + time_of_day < local_present) {
        *day += date::days{1};
    }
    return unix_seconds(*day + time_of_day, zone);
}

}  // namespace gw
