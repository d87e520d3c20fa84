#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct ReadingWindow;

// Small readers of the values that sources put in their raw readings. Every one of them is
// total: a value of the wrong type gives "none", never a failure.

// A finite number from a JSON number, or from a JSON text holding a decimal number once trimmed.
std::optional<double> json_number(const nlohmann::json& value);

// A JSON number of any of its three forms, read as a double; none for anything else.
std::optional<double> number_of(const nlohmann::json& value);

// number_of when the number is finite; positive_number when it is also above zero.
std::optional<double> finite_number(const nlohmann::json& value);
std::optional<double> positive_number(const nlohmann::json& value);

// The member `key` of `value`, or JSON null when `value` is not an object or lacks the key.
const nlohmann::json& json_member(const nlohmann::json& value, std::string_view key);

// Whether `value` is a JSON text equal to `text`.
bool is_text(const nlohmann::json& value, std::string_view text);

// A three-letter currency code from a JSON text: trimmed, a to z made capitals, then exactly
// three letters A to Z; none otherwise.
std::optional<std::string> currency_code(const nlohmann::json& value);

// A decimal floating-point number that is the whole of `text` (a leading "+" allowed, no
// trimming); infinities and NaN written out in the text are answered as they are.
std::optional<double> parse_decimal(std::string_view text);

// A label fit for display: JSON texts only, control characters removed, white space trimmed,
// cut to 40 UTF-16 units without splitting a character; empty gives none.
std::optional<std::string> clean_label(const nlohmann::json& value);

// A JSON number as label text: an integral value below 9e15 as an integer, any other number
// in its shortest decimal form; anything else "undefined".
std::string number_label(const nlohmann::json& value);

// A time that a source gives in seconds or in milliseconds, as milliseconds: values above 1e12
// are already milliseconds. None unless the value is a JSON number.
std::optional<double> epoch_ms_from_number(const nlohmann::json& value);

// A positive JSON number as milliseconds: values above 1e12 are already milliseconds, others
// are seconds. None for zero, negative numbers and anything that is not a finite number.
std::optional<double> time_ms_from_number(const nlohmann::json& value);

// The whole percent left of a limit, 0 to 100, from a nominal percentage. The 1e-9 keeps
// 0.58 x 100 (57.99999999999999 as a double) at 58.
std::uint32_t left_pct(double percent);

// `value` rounded half away from zero to `decimals` places.
double round_half_away(double value, int decimals);

// "%Y-%m" of the instant in UTC; empty when out of range.
std::string month_key(double ms);

// Unix seconds of 00:00 UTC on the first day of the instant's month; 0 when out of range.
std::int64_t month_start_secs(double ms);

// Appends the window unless it has a reset time that `now_ms` has reached.
void push_window(std::vector<ReadingWindow>& windows, ReadingWindow window, double now_ms);

}  // namespace gw
