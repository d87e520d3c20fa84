/*
 * Supplies the configured GitHub client id once it has been trimmed and checked, so callers get a
 * well-formed id or none.
 */
#include "providers/detect/github_client_id.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "core/config.hpp"

namespace gw {

namespace {

// Spelled-out ASCII ranges keep the answer independent of the locale, and bytes of non-ASCII
// characters are refused.
bool allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

std::optional<std::string> valid_github_client_id(std::string_view raw) {
    const std::string_view id = trim_white_space(raw);
    if (id.empty() || id.size() > 64 || !std::all_of(id.begin(), id.end(), allowed))
        return std::nullopt;
    return std::string(id);
}

std::optional<std::string> github_client_id() {
    return valid_github_client_id(config::github_client_id());
}

}  // namespace gw
