#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// A calendar date in the computer's time zone.
struct LocalDate {
    int year = 1970;
    unsigned month = 1;
    unsigned day = 1;

    auto operator<=>(const LocalDate&) const = default;
};

// An instant together with the date the computer's calendar shows at it.
struct LocalNow {
    std::int64_t ms = 0;  // since the Unix epoch
    LocalDate date;
};

struct HourMinute {
    int hour = 0;
    int minute = 0;

    int minute_of_day() const { return hour * 60 + minute; }
};

// The local date of `now_ms` in the computer's time zone at the moment of use.
LocalNow local_now(std::int64_t now_ms);

// The date `days` days after (or, negative, before) `date`.
LocalDate add_days(const LocalDate& date, int days);

// YYYY-MM-DD, with a four-digit year.
std::string local_date_text(const LocalDate& date);

// H:MM or HH:MM (white space around it ignored), hour at most 23, minute at most 59.
std::optional<HourMinute> hhmm_parse(std::string_view text);

// A repeat interval in the same form: hours of one or two digits, minutes below 60, and in all
// from 60 to 1440 minutes.
std::optional<unsigned> interval_mins_parse(std::string_view text);

// The instant of a local date and time of day (seconds 0). A time that occurs twice (clocks go
// back) is its earlier instant; one that is skipped (clocks go forward) is the instant the clocks
// skip it, when the local time first passes it.
std::int64_t local_time_ms(const LocalDate& date, HourMinute time);

// a + b, held at the ends of the 64-bit range instead of overflowing: times come from files.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

}  // namespace gw
