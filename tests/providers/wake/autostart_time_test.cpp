/*
 * Checks the time arithmetic behind auto-start: parsing clock times and intervals, stepping
 * calendar dates, and converting between local time and UTC milliseconds. Zone tests set a time
 * zone for their scope and compare with utc_ms, which computes the expected instant without using
 * that zone. The hard cases are local times that a clock change skips or repeats.
 */
#include "providers/wake/autostart_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "scoped_env.hpp"

namespace gw {
namespace {

using test::ScopedTimeZone;

std::int64_t utc_ms(int year, unsigned month, unsigned day, int hour, int minute) {
    using namespace std::chrono;
    // sys_days counts days in UTC, so adding hours and minutes gives an instant that does not
    // depend on the TZ setting in force.
    const sys_days date =
        year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    return duration_cast<milliseconds>((date + hours{hour} + minutes{minute}).time_since_epoch())
        .count();
}

TEST(HhmmParse, AcceptsOneOrTwoHourDigitsAndExactlyTwoMinuteDigits) {
    struct Case {
        const char* text;
        std::optional<int> minute_of_day;
    };
    // The expected value is hour times 60 plus minute, so 7:30 is 450 and 23:59 is 1439.
    // Whitespace is dropped around the text but not within it, as "7 :30" shows.
    const Case cases[] = {
        {"7:30", 450},  {"07:30", 450},  {" 7:30 ", 450}, {"\t23:59\n", 1439}, {"0:00", 0},
        {"7:5", {}},    {"24:00", {}},   {"07:60", {}},   {"7", {}},           {"", {}},
        {"123:00", {}}, {"7:300", {}},   {"a7:30", {}},   {"7:3a", {}},        {"-1:30", {}},
        {"7 :30", {}},  {"7:30:00", {}}, {":30", {}},
    };
    for (const Case& c : cases) {
        const auto parsed = hhmm_parse(c.text);
        // Must be an ASSERT: once both sides agree on having a value, the expected optional can be
        // dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.minute_of_day.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->minute_of_day(), *c.minute_of_day) << c.text;
        }
    }
}

TEST(IntervalParse, HoldsOnlyFromOneHourToOneDay) {
    struct Case {
        const char* text;
        std::optional<unsigned> minutes;
    };
    // "24:00" is valid here although hhmm_parse refuses it, because this is a length of time and
    // not a time of day.
    const Case cases[] = {
        {"1:00", 60},  {"5:01", 301}, {"24:00", 1440}, {" 8:00 ", 480}, {"0:59", {}},
        {"24:01", {}}, {"5:60", {}},  {"99:00", {}},   {"5:1", {}},     {"5", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(interval_mins_parse(c.text), c.minutes) << c.text;
}

TEST(LocalDateText, PadsYearMonthAndDay) {
    EXPECT_EQ(local_date_text({2026, 3, 2}), "2026-03-02");
    EXPECT_EQ(local_date_text({987, 12, 31}), "0987-12-31");
}

TEST(AddDays, CrossesMonthsYearsAndLeapDays) {
    EXPECT_EQ(add_days({2026, 12, 31}, 1), (LocalDate{2027, 1, 1}));
    // 2028 is a leap year, so the day before 1 March is the 29th; in 2026 it is the 28th.
    EXPECT_EQ(add_days({2028, 3, 1}, -1), (LocalDate{2028, 2, 29}));
    EXPECT_EQ(add_days({2026, 3, 1}, -1), (LocalDate{2026, 2, 28}));
}

TEST(LocalNow, GivesTheCalendarDateOfTheZone) {
    const ScopedTimeZone zone("Asia/Tokyo");  // UTC+9, no daylight saving
    // 20:15 UTC is 05:15 the next morning in Tokyo, which moves both the day and the month.
    const LocalNow now = local_now(utc_ms(2026, 5, 31, 20, 15) + 59'999);
    EXPECT_EQ(now.date, (LocalDate{2026, 6, 1}));
}

TEST(LocalTimeMs, ConvertsAnOrdinaryLocalTime) {
    const ScopedTimeZone zone("Europe/Berlin");
    // Berlin is two hours ahead of UTC in July and one in January, so the same 07:00 is 05:00 or
    // 06:00 UTC.
    EXPECT_EQ(local_time_ms({2026, 7, 1}, {7, 0}), utc_ms(2026, 7, 1, 5, 0));
    EXPECT_EQ(local_time_ms({2026, 1, 1}, {7, 0}), utc_ms(2026, 1, 1, 6, 0));
}

TEST(LocalTimeMs, SkippedTimeIsWhenTheClocksGoForward) {
    // 2026-03-08 02:00 EST becomes 03:00 EDT, in the database's zone and in the rule TZ writes.
    for (const char* name : {"America/New_York", "EST5EDT,M3.2.0,M11.1.0"}) {
        SCOPED_TRACE(name);
        const ScopedTimeZone zone(name);
        // 02:30 does not exist; the clocks pass it at 03:00 EDT, 07:00 UTC.
        EXPECT_EQ(local_time_ms({2026, 3, 8}, {2, 30}), utc_ms(2026, 3, 8, 7, 0));
        // 03:00 EDT is the same instant as the skipped 02:30. 01:59 is still EST, five hours
        // behind UTC, which gives 06:59.
        EXPECT_EQ(local_time_ms({2026, 3, 8}, {3, 0}), utc_ms(2026, 3, 8, 7, 0));
        EXPECT_EQ(local_time_ms({2026, 3, 8}, {1, 59}), utc_ms(2026, 3, 8, 6, 59));
    }
}

TEST(LocalTimeMs, RepeatedTimeIsTheEarlierInstantWhenClocksGoBack) {
    const ScopedTimeZone zone("America/New_York");  // 2026-11-01 02:00 EDT becomes 01:00 EST
    // The first 01:30 is still daylight time (UTC-4).
    EXPECT_EQ(local_time_ms({2026, 11, 1}, {1, 30}), utc_ms(2026, 11, 1, 5, 30));
}

TEST(LocalTimeMs, TimeSkippedByATwoHourJumpIsWhenTheClocksJump) {
    const ScopedTimeZone zone("Antarctica/Troll");  // 2026-03-29 01:00 UTC+0 becomes 03:00 UTC+2
    // 01:30 and 02:30 both lie in the gap and give the same instant, the jump itself. Moving a
    // skipped time on by a fixed hour would not do that.
    EXPECT_EQ(local_time_ms({2026, 3, 29}, {1, 30}), utc_ms(2026, 3, 29, 1, 0));
    EXPECT_EQ(local_time_ms({2026, 3, 29}, {2, 30}), utc_ms(2026, 3, 29, 1, 0));
    EXPECT_EQ(local_time_ms({2026, 3, 29}, {0, 30}), utc_ms(2026, 3, 29, 0, 30));
}

TEST(SaturatingAdd, HoldsAtTheEndsOfTheRange) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Plain signed addition would overflow here, which is undefined behaviour in C++; the sum has
    // to stop at the limit.
    EXPECT_EQ(saturating_add(kMax, 1), kMax);
    EXPECT_EQ(saturating_add(kMin, -1), kMin);
    EXPECT_EQ(saturating_add(40, 2), 42);
}

}  // namespace
}  // namespace gw
