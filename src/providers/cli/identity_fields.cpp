/*
 * Reads account fields out of a tool's JSON report. One helper fetches a member and trims it, then
 * each reader applies its own length and content checks, so a wrong type and an implausible value
 * both come out as none.
 */
#include "providers/cli/identity_fields.hpp"

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"

namespace gw {

namespace {

bool has_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::string_view character = first_chars(text, 1);
        if (trim_white_space(character).empty()) return true;
        text.remove_prefix(character.size());
    }
    return false;
}

std::optional<std::string> trimmed_text_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return std::string(trim_white_space(it->get_ref<const std::string&>()));
}

}  // namespace

std::optional<std::string> reported_email(const nlohmann::json& object, const char* name) {
    auto email = trimmed_text_member(object, name);
    // An empty string needs no check of its own, as it holds no "@". The size counts bytes: 254
    // pass, 255 do not.
    if (!email || email->size() >= 255 || email->find('@') == std::string::npos ||
        has_white_space(*email))
        return std::nullopt;
    return email;
}

std::optional<std::string> reported_plan(const nlohmann::json& object, const char* name) {
    auto plan = trimmed_text_member(object, name);
    if (!plan || plan->empty() || plan->size() > 40) return std::nullopt;
    return plan;
}

}  // namespace gw
