#include "base/json_text.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace gw {

namespace {

template <typename Json>
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
    return compact(value);
}

std::string json_text(const nlohmann::ordered_json& value) {
    return compact(value);
}

std::optional<nlohmann::json> json_parse_strict(std::string_view text, std::size_t max_depth) {
    using nlohmann::json;
    std::vector<std::set<std::string>> open_objects;
    bool refused = false;
    json parsed = json::parse(
        text,
        [&](int depth, json::parse_event_t event, json& value) {
            if (event == json::parse_event_t::object_start) open_objects.emplace_back();
            if (event == json::parse_event_t::object_end) open_objects.pop_back();
            if ((event == json::parse_event_t::object_start ||
                 event == json::parse_event_t::array_start) &&
                static_cast<std::size_t>(depth) >= max_depth)
                refused = true;
            if (event == json::parse_event_t::key &&
                !open_objects.back().insert(value.get<std::string>()).second)
                refused = true;
            return true;
        },
        false);
    if (parsed.is_discarded() || refused) return std::nullopt;
    return parsed;
}

}  // namespace gw
