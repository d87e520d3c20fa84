#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "providers/github_app/github_request.hpp"

namespace gw {

// The two GitHub addresses the program's own sign-in talks to, without a trailing "/". Every
// request goes to one of them, with a 10-second limit, the product's name as user agent and no
// redirect followed.
struct GithubClient {
    std::string web_base;  // the OAuth device and token endpoints
    std::string api_base;  // the REST API
};

// The client of the configured addresses; "github: could not start a request" when one is not
// set.
std::variant<GithubClient, std::string> github_client_new();
std::variant<GithubClient, std::string> github_client_new(std::string_view web_base,
                                                          std::string_view api_base);

// None when `url` lies under one of the client's two addresses; else "github: host not allowed".
std::optional<std::string> github_host_allowed(const GithubClient& client, std::string_view url);

using FormFields = std::vector<std::pair<std::string, std::string>>;

// POSTs `fields` (in order, form-encoded) to the web address followed by `path`, asking for
// JSON. The answer whatever its status; "copilot: could not reach GitHub" when none arrived.
GithubResult github_form_post(const GithubClient& client, std::string_view path,
                              const FormFields& fields);

// GETs a REST request with `access_token` as bearer token. The answer whatever its status (a 401
// included); "copilot: could not reach GitHub" when none arrived; "copilot: not asked" for a
// refused request. The caller hands only tokens that pass oauth_token_valid.
GithubResult github_api_get(const GithubClient& client, const GithubRequest& request,
                            std::string_view access_token);

}  // namespace gw
