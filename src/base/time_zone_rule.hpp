#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace date {
struct local_t;
struct local_info;
struct sys_info;
}  // namespace date

namespace gw {

// A time zone written as TZ's POSIX rule instead of a zone name: a standard offset ("IST-5:30"),
// and optionally a daylight-saving offset with the days it starts and ends
// ("EST5EDT,M3.2.0,M11.1.0"). Read as the GNU C library reads it: offsets are written west of
// UTC, a daylight-saving name without days takes the United States' days, and an instant takes
// the changes of its own year in UTC.
class TimeZoneRule {
  public:
    // None when `text` is not a whole rule.
    static std::optional<TimeZoneRule> parse(std::string_view text);

    // The offset that holds at `instant`, over a span of time around it (a span of a rule with
    // daylight-saving time ends at the end of a year as well).
    date::sys_info info_at(std::chrono::sys_seconds instant) const;
    // How a local time maps to instants: once, not at all (the clocks skip it) or twice.
    date::local_info info_at(
        std::chrono::time_point<date::local_t, std::chrono::seconds> local) const;

    const std::string& text() const { return text_; }

    // The day of a year and the local time of day at which daylight-saving time starts or ends.
    struct Change {
        enum class Day { julian, day_of_year, weekday_of_month };
        Day day = Day::weekday_of_month;
        unsigned number = 0;   // julian: 1 to 365, never February 29; day_of_year: 0 to 365
        unsigned month = 0;    // weekday_of_month: the month,
        unsigned week = 0;     // the week (5 is the last),
        unsigned weekday = 0;  // and the day of the week (0 is Sunday)
        std::chrono::seconds time = std::chrono::hours{2};
    };

  private:
    date::sys_info info_within_year(std::chrono::sys_seconds instant) const;

    std::string text_;
    std::string name_;
    std::chrono::seconds offset_{0};  // east of UTC, as are all offsets kept here
    bool has_daylight_ = false;
    std::string daylight_name_;
    std::chrono::seconds daylight_offset_{0};
    Change start_;
    Change end_;
};

}  // namespace gw
