#include "providers/keyed/keyed_answer.hpp"

#include <cmath>
#include <limits>

#include "base/unicode.hpp"
#include "providers/mod/answer_shape.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr std::size_t kCodeLimit = 40;

// A number as the provider wrote it: integers in full, other numbers in their shortest form.
std::string number_text(const json& number) {
    if (number.is_number_unsigned()) return std::to_string(number.get<std::uint64_t>());
    if (number.is_number_integer()) return std::to_string(number.get<std::int64_t>());
    return number_label(number);
}

const json* code_candidate(const json& answer) {
    const json* candidates[] = {
        &json_member(json_member(answer, "error"), "code"),
        &json_member(json_member(answer, "error"), "type"),
        &json_member(answer, "code"),
        &json_member(json_member(answer, "base_resp"), "status_code"),
    };
    for (const json* candidate : candidates)
        if (candidate->is_string() || candidate->is_number()) return candidate;
    return nullptr;
}

}  // namespace

std::string answer_code(const json& answer) {
    const json* code = code_candidate(answer);
    if (code == nullptr) return "";
    const std::string text = code->is_string() ? code->get<std::string>() : number_text(*code);
    return ident_chars_cut(text, kCodeLimit);
}

std::string keyed_key_not_accepted(std::string_view name) {
    return std::string(name) + " key not accepted";
}

std::string keyed_code_error(std::string_view name, std::int64_t code) {
    return ascii_lower(name) + ": error " + ident_chars_cut(std::to_string(code), kCodeLimit);
}

std::optional<std::string> keyed_status_error(std::string_view name, const KeyedAnswer& answer) {
    if (answer.status == 401 || answer.status == 403) return keyed_key_not_accepted(name);
    if (answer.status == 200) return std::nullopt;
    const std::string text = ascii_lower(name) + ": HTTP " + std::to_string(answer.status) + " " +
                             answer_code(answer.body);
    return std::string(trim_white_space(text));
}

std::string keyed_unexpected_answer(std::string_view name, const json& answer) {
    return ascii_lower(name) + ": unexpected answer, fields " + answer_shape(answer);
}

std::optional<json> usable_entries(const json& answer, std::string_view key,
                                   std::optional<json> (*entry)(const json& element)) {
    const json& list = json_member(answer, key);
    if (!list.is_array()) return std::nullopt;
    json entries = json::array();
    for (const json& element : list)
        if (auto made = entry(element)) entries.push_back(std::move(*made));
    if (!list.empty() && entries.empty()) return std::nullopt;
    return entries;
}

std::optional<std::int64_t> nonzero_code(const json& value) {
    std::int64_t code = 0;
    if (value.is_number_unsigned()) {
        const auto unsigned_code = value.get<std::uint64_t>();
        if (unsigned_code > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        code = static_cast<std::int64_t>(unsigned_code);
    } else if (value.is_number_integer()) {
        code = value.get<std::int64_t>();
    }
    return code != 0 ? std::optional(code) : std::nullopt;
}

json finite_or_null(const json& value) {
    return finite_number(value) ? value : json(nullptr);
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace gw
