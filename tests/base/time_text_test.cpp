/*
 * Checks two readers of written times against tables that pair a text with its milliseconds since
 * 1970 in UTC, or with nullopt where the text must be refused. parse_time_ms also takes a bare
 * date, a time without seconds and a time without an offset, while rfc3339_ms insists on seconds
 * and an offset.
 */
#include "base/time_text.hpp"

#include <gtest/gtest.h>

namespace gw {
namespace {

// Fractions are cut, not rounded: .678901 gives 678 ms. An offset is taken off to reach UTC, so
// 05:04:05+02:00 is 03:04:05Z.
TEST(ParseTimeMs, ReadsTheAcceptedForms) {
    const struct {
        const char* text;
        std::optional<double> ms;
    } cases[] = {
        {"2026-01-02T03:04:05Z", 1767323045000},
        {"2026-01-02t03:04:05z", 1767323045000},
        {"2026-01-02 03:04:05Z", 1767323045000},
        {"2026-01-02T03:04:05.678901Z", 1767323045678},
        {"2026-01-02T05:04:05+02:00", 1767323045000},
        {"2026-01-02T01:04:05.5-02:00", 1767323045500},
        {"2026-01-02T03:04:05.25", 1767323045250},  // no offset: UTC
        {"2026-01-02T03:04", 1767323040000},
        {"2026-01-02", 1767312000000},
        {"1969-12-31T23:59:59.500Z", -500},
        {"2024-02-29", 1709164800000},
        {"2023-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-01-02T24:00:00Z", std::nullopt},
        {"2026-01-02T03:04:05+0200", std::nullopt},
        {"2026-01-02 03:04", std::nullopt},  // the blank is RFC 3339 only
        {"2026-01-02T03:04:05.", std::nullopt},
        {"2026-1-2", std::nullopt},
        {" 2026-01-02", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_time_ms(c.text), c.ms) << c.text;
}

// Second 60 simply counts on: 03:04:60 is 11100 seconds after midnight, the same instant as
// 03:05:00.
TEST(Rfc3339Ms, NeedsTimeSecondsAndOffset) {
    const struct {
        const char* text;
        std::optional<double> ms;
    } cases[] = {
        {"2026-01-02T03:04:05Z", 1767323045000},
        {"2026-01-02 05:04:05.5+02:00", 1767323045500},
        {"2026-01-02T03:04:60Z", 1767323100000},  // a leap second reads as the next minute
        {"2026-01-02T03:04:05", std::nullopt},
        {"2026-01-02T03:04Z", std::nullopt},
        {"2026-01-02", std::nullopt},
        {"2026-01-02T03:04:05+24:00", std::nullopt},
        {"2026-01-02T03:04:05Z ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rfc3339_ms(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace gw
