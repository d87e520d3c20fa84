/*
 * Reads loosely typed JSON values as numbers, times and display text, answering an empty result
 * where a value does not fit. Numbers and times share `number_or_text`; times then go through
 * `saturating_whole`, so no conversion to an integer can overflow.
 */
#include "providers/grok/grok_values.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/time_text.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Cuts toward zero, saturating at the 64-bit limits; NaN gives 0.
std::int64_t saturating_whole(double value) {
    // NaN needs its own test: it fails both comparisons below, and casting it to an integer is
    // undefined.
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a double but one above the largest 64-bit integer, hence `>=` there. -2^63
    // itself fits, hence `<` for the lower limit.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::optional<double> number_or_text(const json& value, bool trim) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string_view text = value.get_ref<const std::string&>();
    return parse_decimal(trim ? trim_white_space(text) : text);
}

}  // namespace

std::optional<double> grok_number(const json& value) {
    // Unwraps one level only: {"val": "12.5"} gives 12.5, while an object inside `val` gives
    // nothing.
    if (value.is_object()) {
        const auto val = value.find("val");
        if (val == value.end()) return std::nullopt;
        return number_or_text(*val, true);
    }
    return number_or_text(value, true);
}

std::optional<std::int64_t> grok_time_secs(const json& value) {
    // A text that is no RFC 3339 time is not given up here; it goes on to be tried as a number
    // below.
    if (value.is_string()) {
        if (const auto ms = rfc3339_ms(value.get_ref<const std::string&>()))
            return saturating_whole(std::floor(*ms / 1000));
    }
    std::optional<double> number = number_or_text(value, false);
    if (!number) return std::nullopt;
    // 1,700,000,000,000 becomes 1,700,000,000, while exactly 1e12 is still taken as seconds.
    if (*number > 1e12) *number /= 1000;  // milliseconds
    return saturating_whole(*number);
}

std::string json_text_field(const json& value, std::string_view key) {
    if (!value.is_object()) return {};
    const auto member = value.find(key);
    if (member == value.end()) return {};
    if (member->is_string()) return member->get<std::string>();
    return json_text(*member);
}

std::string visible_prefix(std::string_view text, std::size_t max_chars) {
    std::string kept;
    std::size_t count = 0;
    while (!text.empty() && count < max_chars) {
        // Takes the character off the front of `text`, which is what moves the loop on. Skipped
        // control characters do not use up the limit: "a", a line feed and "bc" cut to 2 give
        // "ab".
        const std::string_view character = take_utf8_character(text);
        if (is_control_character(character)) continue;
        kept.append(character);
        ++count;
    }
    return kept;
}

}  // namespace gw
