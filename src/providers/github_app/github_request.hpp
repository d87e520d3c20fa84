#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace gw {

// What one GET of GitHub's REST API fetches: the signed-in user, or that user's personal billing
// usage of one kind in one month.
struct GithubRequest {
    enum class Kind : std::uint8_t { user, ai_credit, premium_request };

    Kind kind = Kind::user;
    std::string login{};
    int year = 0;
    int month = 0;  // 1 to 12

    static GithubRequest user() { return {}; }
    static GithubRequest usage(Kind kind, std::string login, int year, int month) {
        return {kind, std::move(login), year, month};
    }
};

// One answer of GitHub, whatever its status: the status and the body decoded as JSON (null when
// the body is empty or not JSON). The callers judge the status.
struct GithubAnswer {
    std::uint16_t status = 0;
    nlohmann::json body{};
};

// An answer, or the error text of a request that gave none.
using GithubResult = std::variant<GithubAnswer, std::string>;

// The media type and API version every REST request of the Copilot read names.
inline constexpr std::string_view kGithubJsonType = "application/vnd.github+json";
inline constexpr std::string_view kGithubApiVersion = "2026-03-10";

// The refusal of a usage request made of an invalid login, year or month.
inline constexpr std::string_view kCopilotNotAsked = "copilot: not asked";

// The API path of a request ("user", or "users/<login>/settings/billing/<kind>/usage?year=<y>&
// month=<m>"); none for a usage request whose login fails github_login_valid, whose year lies
// outside 2000 to 2100 or whose month outside 1 to 12. The login is checked here because it goes
// into the path as it is.
std::optional<std::string> github_api_path(const GithubRequest& request);

// An answer's body trimmed of white space and decoded as JSON; null when it does not decode.
nlohmann::json github_json_body(std::string_view body);

// A GitHub login: 1 to 39 ASCII letters, digits or "-", not starting with "-".
bool github_login_valid(std::string_view login);

}  // namespace gw
