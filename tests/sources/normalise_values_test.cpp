/*
 * Tables of inputs and expected answers for the helpers that turn loosely typed JSON into labels,
 * numbers, times and currency codes, with further tests for month, percentage, rounding and window
 * helpers. Input of the wrong type or form must give an empty optional or a fixed fallback, not an
 * exception. The tests share no state, so a row can be added to one table without touching the
 * others.
 */
#include "sources/normalise_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "sources/reading.hpp"

namespace gw {
namespace {

using nlohmann::json;

// The limit is 40 UTF-16 units, and a character is kept whole or dropped. The emoji counts as 2:
// after 39 letters it would reach 41 and is left out, after 38 it ends at exactly 40 and the
// following "z" is cut. Control characters inside the text are removed without leaving a space, so
// "Team\tplan" becomes "Teamplan".
TEST(CleanLabel, KeepsTextsOnlyTrimmedAndCut) {
    const std::string forty(40, 'a');
    // Some literals are split because a hex escape takes in as many hex digits as follow: "\x01b"
    // would be a single escape.
    const struct {
        json value;
        std::optional<std::string> label;
    } cases[] = {
        {"Pro", "Pro"},
        {"  Team\tplan \n", "Teamplan"},
        {"a\x01"
         "b\x7f"
         "c",
         "abc"},
        {"\xC2\xA0\xE3\x80\x80Max\xE2\x80\x83", "Max"},  // Unicode white space trimmed
        {forty + "b", forty},
        // 39 units, then a character outside the basic plane (2 units) does not fit.
        {std::string(39, 'a') + "\xF0\x9F\x98\x80", std::string(39, 'a')},
        {std::string(38, 'a') + "\xF0\x9F\x98\x80" + "z",
         std::string(38, 'a') + "\xF0\x9F\x98\x80"},
        {std::string(40, 'a') + "\xC3\xA9", std::string(40, 'a')},
        {"   ", std::nullopt},
        {"\x01\x02", std::nullopt},
        {"", std::nullopt},
        {42, std::nullopt},
        {nullptr, std::nullopt},
        {json::array({"x"}), std::nullopt},
    };
    // dump() runs only when a check fails and throws on invalid UTF-8, so texts in the rows should
    // stay valid UTF-8.
    for (const auto& c : cases)
        EXPECT_EQ(clean_label(c.value), c.label) << c.value.dump();
}

// The whole trimmed text must be a finite decimal number. Swapping the parser is risky: strtod
// would accept "inf", "NaN" and "0x10", while std::from_chars would refuse "+7".
TEST(JsonNumber, AcceptsNumbersAndNumericTexts) {
    const struct {
        json value;
        std::optional<double> number;
    } cases[] = {
        {3, 3},
        {-4, -4},
        {2.5, 2.5},
        {"12", 12},
        {" 1.5e2 ", 150},
        {"+7", 7},
        {"-0.25", -0.25},
        {"1e400", std::nullopt},
        {"inf", std::nullopt},
        {"NaN", std::nullopt},
        {"12abc", std::nullopt},
        {"", std::nullopt},
        {"0x10", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_number(c.value), c.number) << c.value.dump();
}

// Whole numbers print without point, exponent or negative zero, also past int64, as 1e20 shows.
// Unlike json_number, this refuses numeric text: "300" gives "undefined".
TEST(NumberLabel, IntegersPlainOtherNumbersShortest) {
    const struct {
        json value;
        const char* label;
    } cases[] = {
        {300, "300"},
        {300.0, "300"},
        {-3.0, "-3"},
        {-0.0, "0"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {9e15, "9000000000000000"},
        {1e20, "100000000000000000000"},
        {"300", "undefined"},
        {nullptr, "undefined"},
        {true, "undefined"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_label(c.value), c.label) << c.value.dump();
}

// Values up to and including 1e12 count as seconds and are multiplied by 1000; larger ones are
// already milliseconds.
TEST(EpochMsFromNumber, TellsSecondsFromMilliseconds) {
    EXPECT_EQ(epoch_ms_from_number(json(1'700'000'000)), 1'700'000'000'000.0);
    EXPECT_EQ(epoch_ms_from_number(json(1'700'000'000'000)), 1'700'000'000'000.0);
    EXPECT_EQ(epoch_ms_from_number(json(1e12)), 1e15);  // the bound itself is seconds
    EXPECT_EQ(epoch_ms_from_number(json(1.5)), 1500.0);
    EXPECT_EQ(epoch_ms_from_number(json("1700000000")), std::nullopt);
    EXPECT_EQ(epoch_ms_from_number(json(nullptr)), std::nullopt);
}

TEST(MonthHelpers, UtcMonthOfAnInstant) {
    const double first_of_march_2024 = 1709251200000;  // 2024-03-01T00:00:00Z
    EXPECT_EQ(month_key(first_of_march_2024), "2024-03");
    EXPECT_EQ(month_key(first_of_march_2024 - 1), "2024-02");
    // 1 ms before March lies in February of a leap year, whose start is 29 days, or 2'505'600 s,
    // before 1709251200.
    EXPECT_EQ(month_start_secs(first_of_march_2024 - 1), 1706745600);  // 2024-02-01
    EXPECT_EQ(month_start_secs(first_of_march_2024), 1709251200);
    // Times before 1970 must round down: cutting -1 ms toward zero would give 1970-01.
    EXPECT_EQ(month_key(-1), "1969-12");
    // Converting a double outside the integer's range is undefined in C++, so such values and NaN
    // must be caught before the conversion.
    EXPECT_EQ(month_key(1e300), "");
    EXPECT_EQ(month_start_secs(1e300), 0);
    EXPECT_EQ(month_key(std::nan("")), "");
}

TEST(PushWindow, DropsWindowsThatHaveReset) {
    std::vector<ReadingWindow> windows;
    push_window(windows, {.id = "open"}, 1000);
    push_window(windows, {.id = "later", .resets_at = 1001}, 1000);
    // A window resetting exactly now is already over; only a later reset, or none, keeps it.
    push_window(windows, {.id = "now", .resets_at = 1000}, 1000);
    push_window(windows, {.id = "past", .resets_at = 999}, 1000);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].id, "open");
    EXPECT_EQ(windows[1].id, "later");
}

// Trims, then upper-cases, then requires three letters from A to Z. "u d" has three characters but
// fails on the inner space.
TEST(CurrencyCode, ThreeLettersOnly) {
    const struct {
        json value;
        std::optional<std::string> code;
    } cases[] = {
        {" usd ", "USD"},
        {"Eur", "EUR"},
        {"\xC2\xA0"
         "cny\t",
         "CNY"},  // Unicode white space trimmed
        {"US", std::nullopt},
        {"USDT", std::nullopt},
        {"U5D", std::nullopt},
        {"u d", std::nullopt},
        {"\xC3\xA9UR", std::nullopt},  // a letter outside A to Z
        {"", std::nullopt},
        {840, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(currency_code(c.value), c.code) << c.value.dump();
}

// Uses the same 1e12 bound as epoch_ms_from_number, but also refuses zero and negative values.
TEST(TimeMsFromNumber, PositiveSecondsOrMilliseconds) {
    const struct {
        json value;
        std::optional<double> ms;
    } cases[] = {
        {1'700'000'000, 1'700'000'000'000},      // ten digits: seconds
        {1'700'000'000'000, 1'700'000'000'000},  // thirteen digits: milliseconds
        {1e12, 1e15},                            // the bound itself is seconds
        {1.5, 1500},
        {1e300, 1e300},  // kept, never overflowed into a wrong time
        {0, std::nullopt},
        {-5, std::nullopt},
        {"1700000000", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_ms_from_number(c.value), c.ms) << c.value.dump();
}

TEST(LeftPct, WholePercentClampedAndSafeFromRepresentationError) {
    // 0.58 * 100 is 57.99999999999999 as a double, so plain truncation would give 57. Rounding to
    // nearest is no cure, since 83.6 must stay 83.
    EXPECT_EQ(left_pct(0.58 * 100), 58u);
    EXPECT_EQ(left_pct(0.29 / 1 * 100), 29u);
    EXPECT_EQ(left_pct(83.6), 83u);
    EXPECT_EQ(left_pct(150), 100u);
    EXPECT_EQ(left_pct(-0.5), 0u);
    EXPECT_EQ(left_pct(1e300), 100u);
    EXPECT_EQ(left_pct(-std::numeric_limits<double>::infinity()), 0u);
    // NaN fails each comparison, so clamping with < and > alone would let it through to the
    // integer conversion.
    EXPECT_EQ(left_pct(std::nan("")), 0u);
}

// EXPECT_EQ compares doubles exactly, so the result must be the very double that the literal
// names: 0.12345 scales to 1234.5, rounds to 1235, and dividing by 10000 gives 0.1235.
TEST(RoundHalfAway, RoundsTiesAwayFromZero) {
    EXPECT_EQ(round_half_away(0.123449, 4), 0.1234);
    EXPECT_EQ(round_half_away(0.12345, 4), 0.1235);
    EXPECT_EQ(round_half_away(-0.00005, 4), -0.0001);
    // 12.34565 x 10000 is 123456.49999999999 as a double, just below the half.
    EXPECT_EQ(round_half_away(12.34565, 4), 12.3456);
    EXPECT_EQ(round_half_away(300.5, 0), 301);
}

}  // namespace
}  // namespace gw
