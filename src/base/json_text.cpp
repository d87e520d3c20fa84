#include "base/json_text.hpp"

#include <nlohmann/json.hpp>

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

}  // namespace gw
