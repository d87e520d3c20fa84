/*
 * Builds short texts from the member names of a JSON value, for use in error messages. Names pass
 * through reduced_names, which cuts each one with ident_chars_cut, and join then puts commas
 * between them; answer_shape adds the names found one level down.
 */
#include "providers/mod/answer_shape.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace gw {

namespace {

constexpr std::size_t kNameLimit = 40;

bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string join(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        // Names that were reduced to nothing at the start of the list leave no comma behind.
        if (!joined.empty()) joined += ',';
        joined += name;
    }
    return joined;
}

std::vector<std::string> reduced_names(const nlohmann::json& object) {
    std::vector<std::string> names;
    for (const auto& [name, value] : object.items())
        names.push_back(ident_chars_cut(name, kNameLimit));
    return names;
}

}  // namespace

std::string ident_chars_cut(std::string_view text, std::size_t limit) {
    std::string kept;
    for (const char c : text) {
        // The limit counts kept characters and not those read: "a-b" with a limit of 2 gives "ab".
        if (kept.size() >= limit) break;
        if (is_ident_char(c)) kept.push_back(c);
    }
    return kept;
}

std::string object_keys(const nlohmann::json& value) {
    if (!value.is_object()) return "none";
    std::vector<std::string> names = reduced_names(value);
    std::sort(names.begin(), names.end());
    return join(names);
}

// For the members "$b" and "a" this gives "b,a", since "$" sorts first, where object_keys gives
// "a,b".
std::string object_keys_joined(const nlohmann::json& value) {
    if (!value.is_object()) return "none";
    return join(reduced_names(value));
}

std::string answer_shape(const nlohmann::json& value) {
    if (!value.is_object()) return "none";
    const std::string keys = object_keys(value);
    // Arrays are searched through before any object, so {"a": {"x": 1}, "b": [{"y": 2}]} gives
    // "a,b / b[0]: y". Only an array's first element is looked at.
    for (const auto& [name, member] : value.items()) {
        if (member.is_array() && !member.empty() && member.front().is_object())
            return keys + " / " + ident_chars_cut(name, kNameLimit) +
                   "[0]: " + object_keys(member.front());
    }
    for (const auto& [name, member] : value.items()) {
        if (member.is_object())
            return keys + " / " + ident_chars_cut(name, kNameLimit) + ": " + object_keys(member);
    }
    return keys;
}

}  // namespace gw
