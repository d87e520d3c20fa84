/*
 * Turns typed requests into API paths, checking the parts that go into them, and decodes answer
 * bodies into JSON.
 */
#include "providers/github_app/github_request.hpp"

#include <algorithm>

#include "base/json_parse.hpp"
#include "base/unicode.hpp"

namespace gw {

namespace {

bool login_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Meant for the billing kinds; github_api_path has already answered for `user`, which would
// otherwise read as premium_request here.
std::string_view kind_segment(GithubRequest::Kind kind) {
    return kind == GithubRequest::Kind::ai_credit ? "ai_credit" : "premium_request";
}

}  // namespace

nlohmann::json github_json_body(std::string_view body) {
    nlohmann::json value = parse_json(trim_white_space(body));
    // The discarded value that marks a failed parse becomes null, so callers handle an ordinary
    // JSON value.
    return value.is_discarded() ? nlohmann::json() : value;
}

bool github_login_valid(std::string_view login) {
    return !login.empty() && login.size() <= 39 && login.front() != '-' &&
           std::ranges::all_of(login, login_char);
}

std::optional<std::string> github_api_path(const GithubRequest& request) {
    if (request.kind == GithubRequest::Kind::user) return "user";
    if (!github_login_valid(request.login) || request.year < 2000 || request.year > 2100 ||
        request.month < 1 || request.month > 12)
        return std::nullopt;
    // Login octocat, ai_credit, June 2025 gives
    // users/octocat/settings/billing/ai_credit/usage?year=2025&month=6; the month is not padded.
    return "users/" + request.login + "/settings/billing/" +
           std::string(kind_segment(request.kind)) + "/usage?year=" + std::to_string(request.year) +
           "&month=" + std::to_string(request.month);
}

}  // namespace gw
