/*
 * Turns loosely typed JSON values into numbers, labels, times and month keys for readings. The
 * functions build on each other: number_of checks the type, finite_number and positive_number
 * narrow its result, and the text parsers trim before they check. Dates go through utc_date, which
 * rejects instants that are out of range, and each caller then gives its own empty value. No state
 * is kept except a constant JSON null that json_member can refer to.
 */
#include "sources/normalise_values.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "sources/reading.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr double kMaxDaysMs = 8.64e15;  // beyond this no calendar date is computed

std::optional<std::chrono::year_month_day> utc_date(double ms) {
    // The limit equals 100,000,000 days either way, so the cast of the day count below stays in
    // range.
    if (!std::isfinite(ms) || std::fabs(ms) > kMaxDaysMs) return std::nullopt;
    // Rounding down puts times before 1970 on the right day: -1 ms is day -1, 31 December 1969,
    // where truncation would give day 0.
    const auto days = static_cast<std::int64_t>(std::floor(ms / 86'400'000.0));
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    if (!date.ok()) return std::nullopt;
    return date;
}

}  // namespace

std::optional<double> number_of(const json& value) {
    if (!value.is_number()) return std::nullopt;
    // Integers beyond 2^53 may lose their last digits as a double.
    return value.get<double>();
}

std::optional<double> finite_number(const json& value) {
    const auto number = number_of(value);
    return number && std::isfinite(*number) ? number : std::nullopt;
}

std::optional<double> positive_number(const json& value) {
    const auto number = finite_number(value);
    return number && *number > 0 ? number : std::nullopt;
}

// The result refers into `value` or to the static null, so `value` must outlive it. A missing key
// and an explicit null look the same, which lets calls be nested without checks in between.
const json& json_member(const json& value, std::string_view key) {
    static const json null;
    if (!value.is_object()) return null;
    const auto it = value.find(key);
    return it == value.end() ? null : *it;
}

bool is_text(const json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::optional<std::string> currency_code(const json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string code(trim_white_space(value.get_ref<const std::string&>()));
    // Only ASCII letters are raised, whatever the locale: " usd " becomes "USD", while a text with
    // an accented letter fails the check below.
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool letters =
        std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (code.size() != 3 || !letters) return std::nullopt;
    return code;
}

std::optional<double> json_number(const json& value) {
    std::optional<double> number = number_of(value);
    if (!number && value.is_string())
        number = parse_decimal(trim_white_space(value.get_ref<const std::string&>()));
    // parse_decimal accepts infinities and NaN, so they are dropped here: the text "1e999" gives
    // none.
    if (number && !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::optional<double> parse_decimal(std::string_view text) {
    // from_chars does not accept a leading plus sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    double parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Leftover text is refused before the range error is looked at: "12px" stops at "p", and
    // "1e999x" gives none, not infinity.
    if (text.empty() || end != text.data() + text.size()) return std::nullopt;
    // Out of range is still a number: its infinity, or the zero it underflows to.
    if (error == std::errc::result_out_of_range)
        return std::strtod(std::string(text).c_str(), nullptr);
    if (error != std::errc{}) return std::nullopt;
    return parsed;
}

std::optional<std::string> clean_label(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& raw = value.get_ref<const std::string&>();
    std::string visible;
    // Bytes of multi-byte UTF-8 characters are 0x80 or above, so this filter leaves them whole. It
    // runs before the trim so that a space behind a control character is trimmed too.
    for (const char c : raw)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) visible.push_back(c);
    const std::string_view trimmed = trim_white_space(visible);
    std::int32_t pos = 0, units = 0;
    const auto size = static_cast<std::int32_t>(trimmed.size());
    while (pos < size) {
        std::int32_t next = pos;
        UChar32 c = 0;
        U8_NEXT(trimmed.data(), next, size, c);
        // Characters above 0xFFFF take two UTF-16 units. After 39 units an emoji would make 41, so
        // the loop stops and `pos` stays at the end of the last character that fitted.
        const int width = c > 0xFFFF ? 2 : 1;
        if (units + width > 40) break;
        units += width;
        pos = next;
    }
    // Empty texts and those with nothing but control characters or white space end here.
    if (pos == 0) return std::nullopt;
    return std::string(trimmed.substr(0, static_cast<std::size_t>(pos)));
}

std::string number_label(const json& value) {
    const std::optional<double> number = number_of(value);
    if (!number) return "undefined";
    // Below 9e15 a double holds each integer exactly, so the cast loses nothing: 42.0 gives "42".
    // NaN fails the comparison and never reaches the cast.
    if (std::fabs(*number) < 9e15 && std::trunc(*number) == *number)
        return std::to_string(static_cast<std::int64_t>(*number));
    // Fixed notation can be long: 309 digits for the largest double and about 330 characters for
    // the smallest, both within 400.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *number,
                                      std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

std::optional<double> epoch_ms_from_number(const json& value) {
    const std::optional<double> number = number_of(value);
    if (!number) return std::nullopt;
    // Zero and negative numbers pass through here, unlike in time_ms_from_number. 1,700,000,000 is
    // taken as seconds and becomes 1,700,000,000,000; a value of exactly 1e12 also counts as
    // seconds.
    return *number > 1e12 ? *number : *number * 1000;
}

std::optional<double> time_ms_from_number(const json& value) {
    const auto number = positive_number(value);
    if (!number) return std::nullopt;
    return *number > 1e12 ? *number : *number * 1000;
}

std::uint32_t left_pct(double percent) {
    // NaN would pass through clamp unchanged, and converting it to an integer is undefined.
    // Infinities are clamped to 0 or 100.
    if (std::isnan(percent)) return 0;
    return static_cast<std::uint32_t>(std::clamp(std::floor(percent + 1e-9), 0.0, 100.0));
}

double round_half_away(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // For 0.125 and two places: 12.5 rounds to 13, giving 0.13; -0.125 gives -0.13.
    return std::round(value * scale) / scale;
}

std::string month_key(double ms) {
    const auto date = utc_date(ms);
    if (!date) return {};
    const int year = static_cast<int>(date->year());
    std::array<char, 16> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(),
                                     year >= 0 && year <= 9999 ? "%04d-%02u" : "%+05d-%02u", year,
                                     static_cast<unsigned>(date->month()));
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// For 1,700,000,000,000 ms (14 November 2023) this is day 19662 x 86400 = 1,698,796,800. The value
// 0 is also the true answer for January 1970, so it does not prove that the input was out of
// range.
std::int64_t month_start_secs(double ms) {
    const auto date = utc_date(ms);
    if (!date) return 0;
    const std::chrono::sys_days first{date->year() / date->month() / std::chrono::day{1}};
    return std::int64_t{first.time_since_epoch().count()} * 86400;
}

void push_window(std::vector<ReadingWindow>& windows, ReadingWindow window, double now_ms) {
    // A window whose reset time equals now_ms is already dropped; one without a reset time is
    // kept.
    if (window.resets_at && now_ms >= *window.resets_at) return;
    windows.push_back(std::move(window));
}

}  // namespace gw
