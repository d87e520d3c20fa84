/*
 * Asks the Manus API for a credit balance and turns the JSON answer into a small object of known
 * fields, or into a short error text. manus_credits_read sends the request and passes the body and
 * status to manus_credits_parse, which finds the object holding the credits, renames and converts
 * its members, and then checks that a balance is among them. The error texts contain phrases from
 * the table behind error_status_class, so rewording them can change the class they get.
 */
#include "providers/manus/manus_credits.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/json_parse.hpp"
#include "base/time_text.hpp"
#include "base/unicode.hpp"
#include "core/config.hpp"
#include "providers/keyed/keyed_answer.hpp"
#include "providers/mod/answer_shape.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Tried in this order. manus_answer_shape walks the same list, so an error text describes the
// container that the parse looked into.
constexpr std::array<std::string_view, 4> kContainers = {"data", "result", "response",
                                                         "availableCredits"};
constexpr std::array<std::string_view, 8> kCreditFields = {
    "total_credits",       "free_credits",  "periodic_credits", "addon_credits",
    "pro_monthly_credits", "event_credits", "refresh_credits",  "max_refresh_credits"};
constexpr std::array<std::string_view, 2> kTimeFields = {"next_refresh_time", "current_period_end"};
// The fields whose presence decides whether the answer holds credits, in order.
constexpr std::array<std::string_view, 3> kBalanceFields = {"total_credits", "refresh_credits",
                                                            "periodic_credits"};

bool listed(auto const& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// "totalCredits" becomes "total_credits": each capital turns into "_" and its small letter.
std::string snake_name(std::string_view name) {
    std::string snake;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') {
            snake += '_';
            snake += static_cast<char>(c - 'A' + 'a');
        } else {
            snake += c;
        }
    }
    return snake;
}

// A container counts only if it is an object, so {"data": null, "result": {...}} gives "result".
// The pointer leads into `answer` and is valid only while that value lives unchanged.
const json* first_container(const json& answer) {
    if (!answer.is_object()) return nullptr;
    for (std::string_view name : kContainers) {
        const auto it = answer.find(name);
        if (it != answer.end() && it->is_object()) return &*it;
    }
    return nullptr;
}

std::int64_t saturating_seconds(double value) {
    if (std::isnan(value)) return 0;
    // 1700000000000 is taken as milliseconds and becomes 1700000000, while 1700000000 stays as it
    // is. Negative values are not divided, whatever their size.
    if (value > 1e12) value /= 1000;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // As a double the highest value rounds up to 2^63, which no longer fits the integer, so the
    // test must be >= and not >. Positive infinity ends here too, and negative infinity at the
    // next test.
    if (value >= static_cast<double>(highest)) return highest;
    if (value <= static_cast<double>(lowest)) return lowest;
    return static_cast<std::int64_t>(value);
}

// A time as whole Unix seconds: a number (seconds, or milliseconds above 1e12), a numeric text,
// or an RFC 3339 text; 0 for anything else.
std::int64_t time_seconds(const json& value) {
    if (const auto number = number_of(value)) return saturating_seconds(*number);
    if (!value.is_string()) return 0;
    const std::string& text = value.get_ref<const std::string&>();
    if (const auto number = parse_decimal(text)) return saturating_seconds(*number);
    if (const auto ms = rfc3339_ms(text)) return static_cast<std::int64_t>(std::floor(*ms / 1000));
    return 0;
}

// A number passes through unchanged and a numeric text becomes a number. Anything else gives null,
// which keeps the field in the reading but without an amount.
json credits(const json& value) {
    if (value.is_number()) return value;
    if (!value.is_string()) return nullptr;
    const auto number = parse_decimal(value.get_ref<const std::string&>());
    // JSON can write neither infinity nor NaN, so a text that parses to one of them becomes null.
    return number && std::isfinite(*number) ? json(*number) : json();
}

json field_value(std::string_view field, const json& value) {
    if (listed(kTimeFields, field)) return time_seconds(value);
    if (field == "refresh_interval")
        return value.is_string() ? ascii_lower(value.get_ref<const std::string&>()) : "";
    return credits(value);
}

json credit_object(const json& data) {
    json result = json::object();
    // Members come in name order, so if an answer carries both "totalCredits" and "total_credits",
    // the second overwrites the first: capitals sort before "_".
    for (const auto& [name, value] : data.items()) {
        const std::string field = snake_name(name);
        if (listed(kCreditFields, field) || listed(kTimeFields, field) ||
            field == "refresh_interval")
            result[field] = field_value(field, value);
    }
    return result;
}

// The first balance field that is present decides alone. With total_credits null and
// refresh_credits 5 the answer is false, because the search stops at total_credits.
bool holds_balance(const json& result) {
    for (std::string_view field : kBalanceFields) {
        const auto it = result.find(field);
        if (it != result.end()) return it->is_number();
    }
    return false;
}

std::string failure_text(const json& answer, long status) {
    const json& code_value = json_member(json_member(answer, "error"), "code");
    const std::string code =
        code_value.is_string() ? ident_chars_cut(code_value.get_ref<const std::string&>(), 40) : "";
    // A status other than 200 or an error code is reported as such; only a 200 without a code is
    // described by its member names. The trim removes the space left at the end when there is no
    // code.
    if (status != 200 || !code.empty())
        return std::string(trim_white_space("manus: HTTP " + std::to_string(status) + " " + code));
    return "manus: unexpected answer, fields " + manus_answer_shape(answer);
}

}  // namespace

ReadOutcome manus_credits_parse(const json& answer, long status) {
    if (status == 401 || status == 403) return std::string("Manus key not accepted");
    // Only a literal false refuses; a missing "ok" or one of another type does not.
    const bool refused = answer.is_object() && answer.contains("ok") && answer["ok"] == false;
    const json* data = first_container(answer);
    // Without a container the answer's own top level is read, so {"total_credits": 5} works as
    // well as {"data": {"total_credits": 5}}.
    if (data == nullptr && answer.is_object()) data = &answer;
    if (refused || data == nullptr) return failure_text(answer, status);
    json result = credit_object(*data);
    // An object without a numeric balance is an error and not an empty reading: {"ok": true} with
    // status 200 gives "manus: unexpected answer, fields ok".
    if (!holds_balance(result)) return failure_text(answer, status);
    return result;
}

std::string manus_answer_shape(const json& answer) {
    std::string shape = object_keys_joined(answer);
    if (!answer.is_object()) return shape;
    for (std::string_view name : kContainers) {
        const auto it = answer.find(name);
        if (it != answer.end() && it->is_object())
            return shape + " / " + std::string(name) + ": " + object_keys_joined(*it);
    }
    return shape;
}

ReadOutcome manus_credits_read(const std::string& key, std::chrono::milliseconds limit) {
    // A key that could change the request's headers is never sent.
    if (!is_token_text(key)) return std::string("Manus key looks wrong");
    HttpRequest request;
    request.url = config::manus_api_base() + "/v2/usage.availableCredits";
    request.headers = {{"x-manus-api-key", key}};
    request.timeout = limit;
    request.max_body_bytes = 1024 * 1024;
    const HttpResult result = http_send(request);
    // An answer whose body could not be read whole still counts by its status.
    if (result.head_status != 0) return manus_credits_parse(nullptr, result.head_status);
    if (!result.ok()) return std::string("manus: error sending request");
    json answer = parse_json(result.response->body);
    // A body that is not JSON takes the same path as a null answer, so the status still shapes the
    // error text.
    if (answer.is_discarded()) answer = nullptr;
    return manus_credits_parse(answer, result.response->status);
}

}  // namespace gw
