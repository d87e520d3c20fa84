#include "base/time_zone.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "base/time_zone_rule.hpp"
#include "scoped_env.hpp"

namespace gw {
namespace {

using namespace std::chrono;

// TZ set for the life of the object, with the C library told of it and of its end.
class LibcTimeZone {
  public:
    explicit LibcTimeZone(const char* value) {
        zone_.emplace(value);
        ::tzset();
    }
    ~LibcTimeZone() {
        zone_.reset();
        ::tzset();
    }
    LibcTimeZone(const LibcTimeZone&) = delete;
    LibcTimeZone& operator=(const LibcTimeZone&) = delete;

  private:
    std::optional<test::ScopedTimeZone> zone_;
};

// What the C library makes of `instant` under the TZ in force.
struct LibcLocal {
    seconds offset;
    std::string abbreviation;
};

LibcLocal libc_local(sys_seconds instant) {
    const std::time_t time = instant.time_since_epoch().count();
    std::tm local{};
    ::localtime_r(&time, &local);
    return {seconds{local.tm_gmtoff}, local.tm_zone};
}

// Every offset and abbreviation the rule gives over eleven years, and the edges of every span it
// answers, are the C library's own.
TEST(TimeZoneRule, ReadsARuleAsTheCLibraryDoes) {
    const char* const rules[] = {
        "IST-5:30",
        "<+0530>-5:30",
        "JST-9",
        "UTC0",
        "<-0330>+3:30",
        "EST5EDT,M3.2.0,M11.1.0",
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "NZST-12NZDT,M9.5.0,M4.1.0/3",       // daylight-saving time over the turn of the year
        "IST-1GMT0,M10.5.0,M3.5.0/1",        // the daylight offset below the standard one
        "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",  // times of change before midnight
        "EST5EDT4,M3.2.0/26,M11.1.0/30",     // and past it
        "AAA3BBB,J60/2,J300/2",              // March 1 in every year
        "AAA3BBB,59/2,300/2",                // March 1 only in leap years
        "CET-1CEST,M3.5.0",                  // only the start given: the end of the United States
    };
    const sys_seconds first{sys_days{2020y / 1 / 1}};
    const sys_seconds last{sys_days{2031y / 1 / 1}};
    for (const char* text : rules) {
        SCOPED_TRACE(text);
        const auto rule = TimeZoneRule::parse(text);
        ASSERT_TRUE(rule);
        const LibcTimeZone pinned(text);
        for (sys_seconds instant = first; instant < last; instant += 5h + 13min + 17s) {
            const date::sys_info info = rule->info_at(instant);
            ASSERT_LE(info.begin, instant);
            ASSERT_GT(info.end, instant);
            for (const sys_seconds at : {instant, info.begin, info.end - 1s}) {
                if (at < first - years{1} || at > last + years{1}) continue;  // a rule's open ends
                const LibcLocal libc = libc_local(at);
                ASSERT_EQ(rule->info_at(at).offset, libc.offset) << date::format("%F %T", at);
                ASSERT_EQ(rule->info_at(at).abbrev, libc.abbreviation) << date::format("%F %T", at);
            }
        }
    }
}

// Without days, the days the C library takes when it has no file of rules to follow: the United
// States'.
TEST(TimeZoneRule, ARuleWithoutDaysTakesTheUnitedStatesDays) {
    const auto rule = TimeZoneRule::parse("CET-1CEST");
    const auto written = TimeZoneRule::parse("CET-1CEST,M3.2.0/2,M11.1.0/2");
    ASSERT_TRUE(rule && written);
    for (sys_seconds instant{sys_days{2026y / 1 / 1}}; instant < sys_days{2027y / 1 / 1};
         instant += 1h) {
        EXPECT_EQ(rule->info_at(instant).offset, written->info_at(instant).offset);
        EXPECT_EQ(rule->info_at(instant).end, written->info_at(instant).end);
    }
}

TEST(TimeZoneRule, OnlyAWholeRuleIsOne) {
    const char* const texts[] = {
        "",
        "Nowhere/Zone",
        "IST",                        // no offset
        "IS-5",                       // a name of two letters
        "<+05-5",                     // a name not closed
        "<+0>-5",                     // nor long enough
        "IST-5:3x",                   //
        "IST-5:30 ",                  // something after the rule
        "IST-5:",                     //
        "EST5EDT,M13.1.0,M11.1.0",    // no month 13
        "EST5EDT,M3.6.0,M11.1.0",     // no week 6
        "EST5EDT,M3.2.7,M11.1.0",     // no weekday 7
        "EST5EDT,J0,J10",             // Julian days start at 1
        "EST5EDT,366,0",              // and days of the year end at 365
        "EST5EDT,M3.2.0/,M11.1.0",    // no time after "/"
        "EST5EDT,M3.2.0,M11.1.0,",    //
        "EST5EDT,M3.2.0,M11.1.0,J1",  //
        "EST5EDT-,M3.2.0,M11.1.0",    // a sign without an offset
    };
    for (const char* text : texts)
        EXPECT_FALSE(TimeZoneRule::parse(text)) << text;
}

// Local times that a rule's changes skip or give twice are told as the database tells them for
// the zone the rule describes.
TEST(TimeZoneRule, TellsSkippedAndRepeatedLocalTimesAsTheDatabaseDoes) {
    const std::pair<const char*, const char*> pairs[] = {
        {"EST5EDT,M3.2.0,M11.1.0", "America/New_York"},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", "Pacific/Auckland"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "Europe/Berlin"},
    };
    for (const auto& [text, name] : pairs) {
        SCOPED_TRACE(text);
        const auto rule = TimeZoneRule::parse(text);
        ASSERT_TRUE(rule);
        const date::time_zone& zone = *date::locate_zone(name);
        int changes_met = 0;
        for (date::local_seconds local{date::local_days{date::year{2025} / 1 / 1}};
             local < date::local_days{date::year{2028} / 1 / 1}; local += 15min) {
            const date::local_info got = rule->info_at(local);
            const date::local_info expected = zone.get_info(local);
            ASSERT_EQ(got.result, expected.result) << date::format("%F %T", local);
            ASSERT_EQ(got.first.offset, expected.first.offset) << date::format("%F %T", local);
            if (got.result == date::local_info::unique) continue;
            ++changes_met;
            ASSERT_EQ(got.second.offset, expected.second.offset) << date::format("%F %T", local);
        }
        // Each change of the three years: four quarter hours skipped, four given twice.
        EXPECT_EQ(changes_met, 3 * 2 * 4);
    }
}

TEST(LocalTimeZone, FollowsTheZoneOrTheRuleThatTzGives) {
    const sys_seconds instant{sys_days{2026y / 6 / 9} + 20h};
    const auto local_text = [&] {
        return date::format("%F %R", local_time_zone().to_local(instant));
    };
    {
        const test::ScopedTimeZone pinned("IST-5:30");
        EXPECT_EQ(local_time_zone().name(), "IST-5:30");
        EXPECT_EQ(local_text(), "2026-06-10 01:30");
    }
    {
        const test::ScopedTimeZone pinned("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(local_text(), "2026-06-09 16:00");
    }
    {
        const test::ScopedTimeZone pinned(":Asia/Tokyo");
        EXPECT_EQ(local_time_zone().name(), "Asia/Tokyo");
        EXPECT_EQ(local_text(), "2026-06-10 05:00");
    }
    std::string system_zone;
    {
        const test::ScopedTimeZone pinned(nullptr);
        system_zone = local_time_zone().name();
    }
    // Neither a zone nor a rule: the system's zone.
    const test::ScopedTimeZone pinned("Nowhere/Zone");
    EXPECT_EQ(local_time_zone().name(), system_zone);
}

}  // namespace
}  // namespace gw
