#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "providers/github_app/github_request.hpp"

namespace gw {

struct CliOutput;

// One GET of GitHub's REST API through the user's own GitHub CLI: `gh api --include` with the
// JSON and API-version headers, quieted (no prompts, update notices, colours, pager or spinner),
// bounded by `limit`. Gives the answer whatever its status, or an error text: the run's
// "copilot: gh: could not start", "copilot: gh timed out", "copilot: gh: could not run", or one
// of gh_answer_parse, or "copilot: not asked" for a refused request.
GithubResult gh_api_get(const std::string& gh, const GithubRequest& request,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

// What one finished `gh api --include` run says: "copilot: gh is not logged in" (exit code 4,
// a 401, or without a status the CLI's hint to log in), "copilot: needs scope <scope>" (the
// CLI's hint to refresh with a scope, or a 403/404 whose accepted scopes the token does not
// hold), "copilot: gh failed (<code>): <the first line of its standard error, cleaned>" for
// output without an HTTP status; else the answer.
GithubResult gh_answer_parse(const CliOutput& output);

// A scope name as GitHub writes them: trimmed, without surrounding double quotes, at most 40
// characters of lower-case ASCII letters, ":" and "_"; none otherwise.
std::optional<std::string> oauth_scope_clean(std::string_view text);

}  // namespace gw
