#include "providers/token_history/day_key.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace gw
