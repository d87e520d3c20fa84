/*
 * Checks a text's size and nesting before the JSON library sees it, then parses with exceptions
 * off, so a refusal and a syntax error both come back as a discarded value that callers must test
 * for. The unique-key parse also watches keys through a callback while the library builds the
 * value.
 */
#include "base/json_parse.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace gw {

namespace {

// The deepest nesting of arrays and objects in `text`, counting brackets outside strings. It stops
// counting once past `limit`, so a hostile text costs one pass and nothing more.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // In "a\"[" the backslash makes the next quote part of the string, so the bracket
            // after it is not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // With a limit of 2, "[[[[" stops at the third bracket and answers 3, enough for the
            // caller's comparison.
            if (deepest > limit) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Bracket kinds are not matched here; the guard on depth keeps a stray closer from
            // wrapping the unsigned count.
            --depth;
        }
    }
    return deepest;
}

template <typename Json>
Json parse_bounded(std::string_view text, JsonBounds bounds) {
    if (json_bounds_error(text, bounds)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

}  // namespace

std::optional<std::string> json_bounds_error(std::string_view text, JsonBounds bounds) {
    // Checked first, so an oversized text is not even scanned; exactly max_bytes still passes.
    if (text.size() > bounds.max_bytes) {
        return "JSON text larger than " + std::to_string(bounds.max_bytes) + " bytes";
    }
    if (nesting_depth(text, bounds.max_depth) > bounds.max_depth) {
        return "JSON nested deeper than " + std::to_string(bounds.max_depth) + " levels";
    }
    return std::nullopt;
}

nlohmann::json parse_json(std::string_view text, JsonBounds bounds) {
    return parse_bounded<nlohmann::json>(text, bounds);
}

nlohmann::ordered_json parse_ordered_json(std::string_view text, JsonBounds bounds) {
    return parse_bounded<nlohmann::ordered_json>(text, bounds);
}

nlohmann::json parse_json_unique_keys(std::string_view text, JsonBounds bounds) {
    using nlohmann::json;
    if (json_bounds_error(text, bounds)) return json(json::value_t::discarded);
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    json parsed = json::parse(
        text,
        [&](int, json::parse_event_t event, json& value) {
            if (event == json::parse_event_t::object_start) open_objects.emplace_back();
            if (event == json::parse_event_t::object_end) open_objects.pop_back();
            if (event == json::parse_event_t::key &&
                !open_objects.back().insert(value.get<std::string>()).second)
                repeated = true;
            // False would drop the element, not stop the parse, so a repeat is only noted here.
            return true;
        },
        false);
    if (repeated) return json(json::value_t::discarded);
    return parsed;
}

}  // namespace gw
