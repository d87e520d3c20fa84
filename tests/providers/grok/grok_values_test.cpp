/*
 * Pins how loosely typed JSON values from Grok are read: amounts, points in time, fields wanted as
 * text, and text cut for display. Values that cannot be read give an empty optional or an empty
 * string. The number and time readers differ on purpose-relevant points, such as blanks around a
 * text and val objects, so one cannot replace the other.
 */
#include "providers/grok/grok_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace gw {
namespace {

using nlohmann::json;

// Blanks around a numeric text are ignored, but the rest must be a number in full. A val object is
// opened one level deep, so a val inside a val gives nothing.
TEST(GrokNumber, ReadsNumbersTextsAndValObjects) {
    const struct {
        const char* value;
        std::optional<double> number;
    } cases[] = {
        {"42.5", 42.5},
        {R"("42.5")", 42.5},
        {R"(" 7\n")", 7},
        {R"("+1e3")", 1000},
        {R"({"val":"3"})", 3},
        {R"({"val":4,"unit":"usd"})", 4},
        {R"({"units":4})", std::nullopt},
        {R"({"val":{"val":1}})", std::nullopt},
        {R"("12 credits")", std::nullopt},
        {R"("0x10")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grok_number(json::parse(c.value)), c.number) << c.value;
    EXPECT_EQ(grok_number(json("inf")), std::numeric_limits<double>::infinity());
    // NaN equals nothing, itself included, so it cannot stand in the table; value_or(0) makes an
    // empty result fail here.
    EXPECT_TRUE(std::isnan(grok_number(json("NaN")).value_or(0)));
}

// Numbers above 1e12 count as milliseconds: 1751328000000 becomes 1751328000. Fractions are cut
// toward zero, and an offset is subtracted, so +02:00 gives 7200 seconds less.
TEST(GrokTimeSecs, ReadsDateTextsSecondsAndMilliseconds) {
    // Values beyond the 64-bit range end at these limits instead of overflowing.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        const char* value;
        std::optional<std::int64_t> secs;
    } cases[] = {
        {R"("2025-06-01T00:00:00Z")", 1'748'736'000},
        {R"("2025-06-01T00:00:00.999+02:00")", 1'748'728'800},
        {"1751328000000", 1'751'328'000},  // milliseconds
        {"1751328000", 1'751'328'000},
        {"1000000000000", 1'000'000'000'000},  // 1e12 itself is still seconds
        {R"("1751328000000")", 1'751'328'000},
        {"1.9", 1},
        {"-1.9", -1},
        {R"("1e300")", kMax},
        {R"("-1e300")", kMin},
        {R"("NaN")", 0},
        {R"(" 5")", std::nullopt},  // texts that are numbers are not trimmed
        {R"("soon")", std::nullopt},
        {"true", std::nullopt},
        {R"({"val":5})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grok_time_secs(json::parse(c.value)), c.secs) << c.value;
}

TEST(JsonTextField, GivesTextsAsTheyAreAndOtherValuesAsJson) {
    const json error = json::parse(R"({"message":" as is ","code":5,"data":{"b":1,"a":[true]},
        "none":null})");
    EXPECT_EQ(json_text_field(error, "message"), " as is ");
    EXPECT_EQ(json_text_field(error, "code"), "5");
    // Objects are written compactly with sorted keys, so a comes before b whatever the input
    // order.
    EXPECT_EQ(json_text_field(error, "data"), R"({"a":[true],"b":1})");
    EXPECT_EQ(json_text_field(error, "none"), "null");
    EXPECT_EQ(json_text_field(error, "missing"), "");
    EXPECT_EQ(json_text_field(json("message"), "message"), "");
}

TEST(VisiblePrefix, DropsControlCharactersAndCountsCharacters) {
    // The literal is split because a hex escape takes in following hex digits: \x01b would be a
    // single escape. U+0085 is a control character and goes; the no-break space U+00A0 stays.
    EXPECT_EQ(visible_prefix("a\x01"
                             "b\x7f"
                             "c\u0085d\u00a0e",
                             10),
              "abcd\u00a0e");
    EXPECT_EQ(visible_prefix("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    // Dropped characters do not use up the limit, and the four-byte emoji counts as one character.
    EXPECT_EQ(visible_prefix("\n\n\nab\U0001F600c", 3), "ab\U0001F600");
    EXPECT_EQ(visible_prefix("", 3), "");
}

}  // namespace
}  // namespace gw
