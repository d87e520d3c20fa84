#include "providers/token_history/day_key.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace gw {
namespace {

TEST(DayKey, GivesTheLocalDayOfAnInstantOrTheFirstTenBytes) {
    struct Case {
        const char* zone;
        std::string_view timestamp;
        std::optional<std::string> day;
    };
    const Case cases[] = {
        {"UTC", "2026-06-09T23:30:00Z", "2026-06-09"},
        {"Europe/London", "2026-01-09T23:30:00Z", "2026-01-09"},  // UTC+0 in winter
        {"Europe/Berlin", "2026-06-09T23:30:00Z", "2026-06-10"},
        {"Africa/Lagos", "2026-06-09T23:30:00.123456Z", "2026-06-10"},  // one hour east
        {"America/New_York", "2026-06-10T02:00:00Z", "2026-06-09"},
        {"UTC", "2026-06-09T20:00:00-05:00", "2026-06-10"},
        {"Asia/Tokyo", "2026-06-09 15:00:00+00:00", "2026-06-10"},
        // Not RFC 3339 (no offset, or no time at all): the first ten bytes, as they are.
        {"Asia/Tokyo", "2026-06-09 23:30:00", "2026-06-09"},
        {"Asia/Tokyo", "2026-06-09T23:30:00", "2026-06-09"},
        {"UTC", "2026-06-09", "2026-06-09"},
        {"UTC", "yesterday at noon", "yesterday "},
        {"UTC", "2026-13-45T00:00:00Z", "2026-13-45"},
        {"UTC", "2026-06-0", std::nullopt},
        {"UTC", "", std::nullopt},
        // The tenth byte ends inside "é" (two bytes): no whole characters to take.
        {"UTC", "2026-06-0\xC3\xA9 more", std::nullopt},
        {"UTC", "2026-06-\xC3\xA9 more", "2026-06-\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(day_key(c.timestamp, *date::locate_zone(c.zone)), c.day)
            << c.zone << " " << c.timestamp;
    }
}

// One set of day keys, fed instants back and forth across the zones' offset changes, gives the day
// that converting each instant on its own gives.
TEST(DayKeys, FollowTheZonesOffsetChangesInAnyOrder) {
    using namespace std::chrono;
    const auto reference = [](std::int64_t ms, const date::time_zone& zone) {
        const date::sys_time<milliseconds> instant{milliseconds{ms}};
        return date::format("%Y-%m-%d", date::floor<date::days>(zone.to_local(instant)));
    };
    const std::int64_t start = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
    const std::int64_t step = 37 * 60'000 + 17'123;
    for (const char* name : {"America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"}) {
        const date::time_zone& zone = *date::locate_zone(name);
        DayKeys keys(zone);
        for (std::int64_t i = 0; i < 14'000; ++i) {
            // Forward through the year, with every seventh instant thrown back by half a year.
            const std::int64_t ms = start + i * step - (i % 7 == 0 ? 183 * 86'400'000LL : 0);
            const std::string timestamp =
                date::format("%FT%TZ", date::sys_time<milliseconds>{milliseconds{ms}});
            ASSERT_EQ(keys(timestamp), reference(ms, zone)) << name << " " << timestamp;
        }
    }
    // At the ends of the four-digit years the local day may fall outside them.
    const date::time_zone& far_west = *date::locate_zone("America/New_York");
    const date::time_zone& far_east = *date::locate_zone("Pacific/Kiritimati");
    for (const date::sys_days day :
         {date::sys_days{date::year{0} / 1 / 1}, date::sys_days{date::year{999} / 3 / 1},
          date::sys_days{date::year{9999} / 12 / 31}}) {
        for (const date::time_zone* zone : {&far_west, &far_east}) {
            const date::sys_time<milliseconds> instant = day + 1h;
            const std::int64_t ms = instant.time_since_epoch().count();
            EXPECT_EQ(DayKeys(*zone)(date::format("%FT%TZ", instant)), reference(ms, *zone))
                << zone->name() << " " << ms;
        }
    }
}

}  // namespace
}  // namespace gw
