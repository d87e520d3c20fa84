/*
 * Turns GitHub's answers into the Copilot reading. The login answer is checked on its own; each
 * usage answer is summed into totals that have three states: sums, nothing found, or an error
 * text. The merge combines the two sides, where the credits side weighs more: its error ends the
 * merge, while an error on the premium side matters only when no credits were found.
 */
#include "providers/copilot/copilot_usage.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "providers/keyed/keyed_answer.hpp"
#include "providers/mod/answer_shape.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

std::string unexpected_answer(const json& body) {
    return "copilot: unexpected answer, fields " + answer_shape(body);
}

// A value that is not text becomes an empty string, in which no search word is found, so a
// malformed field never makes an item count.
std::string lowered_text(const json& item, std::string_view key) {
    const json& value = json_member(item, key);
    return value.is_string() ? ascii_lower(value.get<std::string>()) : std::string();
}

// Only the item's text is lowered, so `unit` must be given in lower case: "credit" matches a
// unitType of "AI-Credits". An item whose product or sku names Copilot counts whatever its unit.
bool counts_for(const json& item, std::string_view unit) {
    return lowered_text(item, "product").find("copilot") != std::string::npos ||
           lowered_text(item, "sku").find("copilot") != std::string::npos ||
           lowered_text(item, "unitType").find(unit) != std::string::npos;
}

// Adding up large quantities can overflow to infinity, which JSON cannot express; such a total
// becomes null.
json finite_sum(double sum) {
    return std::isfinite(sum) ? json(sum) : json();
}

// One side of the merge: the totals of a usage answer, or the error of the request.
UsageTotals side_totals(const GithubResult& result, std::string_view unit) {
    if (const auto* error = std::get_if<std::string>(&result)) return *error;
    return copilot_usage_items_parse(std::get<GithubAnswer>(result), unit);
}

}  // namespace

std::variant<GithubLogin, std::string> copilot_login_parse(const GithubAnswer& answer) {
    if (answer.status != 200) return "copilot: HTTP " + std::to_string(answer.status);
    const json& login = json_member(answer.body, "login");
    if (!login.is_string() || !github_login_valid(login.get<std::string>()))
        return unexpected_answer(answer.body);
    return GithubLogin{login.get<std::string>()};
}

UsageTotals copilot_usage_items_parse(const GithubAnswer& answer, std::string_view unit) {
    // A 404 is treated as no usage, not as an error, so the other side can still supply the
    // reading.
    if (answer.status == 404) return std::monostate{};
    if (answer.status != 200) {
        const std::string text =
            "copilot: HTTP " + std::to_string(answer.status) + " " + answer_code(answer.body);
        // Trimming drops the space left at the end when the answer code is empty.
        return std::string(trim_white_space(text));
    }
    const json& items = json_member(answer.body, "usageItems");
    if (!items.is_array()) return unexpected_answer(answer.body);
    UsageSums sums;
    bool counted = false;
    for (const json& item : items) {
        const auto gross = json_number(json_member(item, "grossQuantity"));
        // An item without a gross quantity is skipped whole, while a missing discount or net
        // quantity adds 0: gross 100 and discount 80 alone give used 100, included 80, billed 0.
        if (!gross || !counts_for(item, unit)) continue;
        counted = true;
        sums.used += *gross;
        sums.included += json_number(json_member(item, "discountQuantity")).value_or(0);
        sums.billed += json_number(json_member(item, "netQuantity")).value_or(0);
    }
    // Decided by the flag and not by the sums, so matching items that add up to zero still give
    // totals of 0.
    if (!counted) return std::monostate{};
    return sums;
}

json copilot_usage_json(const UsageTotals& totals) {
    const auto* sums = std::get_if<UsageSums>(&totals);
    // Both an error and nothing found become null here, so the merge must pick out the errors it
    // reports beforehand.
    if (!sums) return nullptr;
    return {{"billed", finite_sum(sums->billed)},
            {"included", finite_sum(sums->included)},
            {"used", finite_sum(sums->used)}};
}

ReadOutcome copilot_usage_merge(const GithubResult& ai_credits, const GithubResult& premium,
                                std::string_view month) {
    const UsageTotals credits = side_totals(ai_credits, "credit");
    if (const auto* error = std::get_if<std::string>(&credits)) return *error;
    const UsageTotals requests = side_totals(premium, "request");
    const bool credits_found = std::holds_alternative<UsageSums>(credits);
    // With credits found, a failed or empty premium side only leaves "premium_requests" null.
    if (!credits_found) {
        if (const auto* error = std::get_if<std::string>(&requests)) return *error;
        if (std::holds_alternative<std::monostate>(requests))
            return std::string("copilot: no personal Copilot billing");
    }
    return json{{"ai_credits", copilot_usage_json(credits)},
                {"month", month},
                {"premium_requests", copilot_usage_json(requests)}};
}

}  // namespace gw
