#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// One HTTP answer of an API-key provider: the body decoded as JSON (null when it could not be
// read or is not JSON) and the status. A status other than 200 is an answer too; the provider's
// parser judges it.
struct KeyedAnswer {
    nlohmann::json body{};
    std::uint16_t status = 0;
};

// The provider's own error code in an answer: the first of /error/code, /error/type, a top-level
// "code" and /base_resp/status_code that is a text or a number, written as text and reduced to
// ASCII letters, digits and "_" (at most 40). The first usable candidate decides even when it
// reduces to nothing; no usable candidate gives the empty text.
std::string answer_code(const nlohmann::json& answer);

// "<name> key not accepted", with the provider's display name.
std::string keyed_key_not_accepted(std::string_view name);

// "<name lower-cased>: error <code>", for an error code that a provider puts in a 200 answer;
// the code keeps only its digits (a negative code loses its sign).
std::string keyed_code_error(std::string_view name, std::int64_t code);

// The status rule every provider's parser shares, with the provider's display name: 401 or 403
// gives "<name> key not accepted"; any other status but 200 gives "<name lower-cased>: HTTP
// <status> <code>", trimmed; 200 gives none.
std::optional<std::string> keyed_status_error(std::string_view name, const KeyedAnswer& answer);

// "<name lower-cased>: unexpected answer, fields <shape of the answer>".
std::string keyed_unexpected_answer(std::string_view name, const nlohmann::json& answer);

// The entries that `entry` makes of the elements of the list `key` of an answer, in order. None
// when the answer has no such list, or when its list holds elements but not one usable: an
// account with nothing to report answers an empty list, while a list of nothing usable is a new
// form of answer.
std::optional<nlohmann::json> usable_entries(
    const nlohmann::json& answer, std::string_view key,
    std::optional<nlohmann::json> (*entry)(const nlohmann::json& element));

// A JSON integer other than 0 that fits a signed 64-bit integer; none for 0, floating-point
// numbers, larger unsigned values and everything that is not a number. Providers that answer
// 200 with an error put such a code in the body.
std::optional<std::int64_t> nonzero_code(const nlohmann::json& value);

// The value itself when it is a finite JSON number (an integer stays an integer), else null.
nlohmann::json finite_or_null(const nlohmann::json& value);

// `text` with the ASCII letters A to Z made small; nothing else changes.
std::string ascii_lower(std::string_view text);

}  // namespace gw
