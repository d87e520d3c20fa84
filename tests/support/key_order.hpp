#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gw::test {

// The keys of a JSON object in the order its text wrote them (`object` parsed as ordered_json).
inline std::vector<std::string> keys_in_order(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

}  // namespace gw::test
