#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "providers/github_app/github_request.hpp"
#include "providers/mod/read_outcome.hpp"

namespace gw {

// The signed-in user's login, from the answer of the `user` request.
struct GithubLogin {
    std::string name;
};

// The login of a 200 answer whose "login" is a valid GitHub login; else "copilot: unexpected
// answer, fields <shape>" for a 200, "copilot: HTTP <status>" for any other status.
std::variant<GithubLogin, std::string> copilot_login_parse(const GithubAnswer& answer);

// The sums of the Copilot items of one billing usage answer.
struct UsageSums {
    double used = 0;      // grossQuantity
    double included = 0;  // discountQuantity
    double billed = 0;    // netQuantity
};

// One usage answer: none (no personal billing of that kind), its sums, or an error text.
using UsageTotals = std::variant<std::monostate, UsageSums, std::string>;

// The Copilot items of a usage answer (`unit` "credit" or "request"): an item counts when its
// product or else its sku mentions Copilot, or else its unit type mentions `unit`, and its gross
// quantity is a number. A 404 or an answer without such items gives none; another status gives
// "copilot: HTTP <status> <code>"; a 200 without an item list "copilot: unexpected answer,
// fields <shape>".
UsageTotals copilot_usage_items_parse(const GithubAnswer& answer, std::string_view unit);

// {"billed", "included", "used"} of found sums (a sum that is not finite is null); null for none.
nlohmann::json copilot_usage_json(const UsageTotals& totals);

// The Copilot reading {"ai_credits", "month", "premium_requests"} of the two usage requests of
// one month, each its answer or its error text. An AI-credit side in error decides; without
// Copilot items on either side: "copilot: no personal Copilot billing".
ReadOutcome copilot_usage_merge(const GithubResult& ai_credits, const GithubResult& premium,
                                std::string_view month);

}  // namespace gw
