/*
 * Checks the steps that turn GitHub answers into a Copilot reading: taking the login, summing the
 * usage items, writing the sums as JSON and merging credits with premium requests. The answers are
 * built in memory, so no process or network is involved and the tests share no state. Between
 * these steps a side is in one of three states: sums, nothing to report, or an error text. The
 * merge decides which of them reaches the user.
 */
#include "providers/copilot/copilot_usage.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outcome.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::error_of;

GithubAnswer ok(json body) {
    return {200, std::move(body)};
}

GithubAnswer items(json list) {
    return ok({{"usageItems", std::move(list)}});
}

// The status is checked before the body, so a 500 with a good login is still an error, and so is a
// 302. A login of 40 characters, one that starts with a hyphen and one that is a number are
// refused, and the message lists the field names found.
TEST(CopilotLoginParse, TakesAValidLoginOfA200) {
    EXPECT_EQ(test::value_of<GithubLogin>(copilot_login_parse(ok({{"login", "octo-cat"}}))).name,
              "octo-cat");
    const struct {
        GithubAnswer answer;
        const char* error;
    } cases[] = {
        {ok({{"login", std::string(40, 'a')}, {"id", 1}}),
         "copilot: unexpected answer, fields id,login"},
        {ok({{"login", "-octo"}}), "copilot: unexpected answer, fields login"},
        {ok({{"login", 7}}), "copilot: unexpected answer, fields login"},
        {ok(nullptr), "copilot: unexpected answer, fields none"},
        {{500, {{"login", "octo"}}}, "copilot: HTTP 500"},
        {{302, nullptr}, "copilot: HTTP 302"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(copilot_login_parse(c.answer)), c.error) << c.answer.body;
}

// An item counts if its product or sku mentions copilot in any letter case, or if its unit type
// fits the unit asked for. Quantities may be numbers or numeric texts; an unreadable or null
// discount or net quantity counts as 0.
TEST(CopilotUsageItems, CountsCopilotItemsOfTheRightUnit) {
    const GithubAnswer answer = items(json::array({
        {{"product", "GitHub COPILOT"},
         {"grossQuantity", 2},
         {"discountQuantity", "1.5"},
         {"netQuantity", 0.5}},
        {{"product", "Actions"}, {"sku", "copilot_premium"}, {"grossQuantity", "3.5"}},
        {{"product", "Models"},
         {"unitType", "AI Credits"},
         {"grossQuantity", 10},
         {"discountQuantity", "lots"},
         {"netQuantity", nullptr}},
        {{"product", "Copilot"}, {"discountQuantity", 100}},  // no gross quantity
        {{"product", 5}, {"sku", "minutes"}, {"grossQuantity", 99}},
    }));
    // Used is 2 + 3.5 + 10 = 15.5. The item without a gross quantity is left out whole, so its
    // discount of 100 does not reach the included sum, which stays 1.5.
    const auto credits = std::get<UsageSums>(copilot_usage_items_parse(answer, "credit"));
    EXPECT_DOUBLE_EQ(credits.used, 15.5);
    EXPECT_DOUBLE_EQ(credits.included, 1.5);
    EXPECT_DOUBLE_EQ(credits.billed, 0.5);
    // The credits-only item does not count among requests.
    EXPECT_DOUBLE_EQ(std::get<UsageSums>(copilot_usage_items_parse(answer, "request")).used, 5.5);
}

// A 404, an empty list and a list without Copilot items all mean that there is nothing to report,
// which is kept apart from an error so that the merge can still use the other side.
TEST(CopilotUsageItems, AnswersWithoutSumsAndErrors) {
    const auto none = [](const GithubAnswer& a) {
        return std::holds_alternative<std::monostate>(copilot_usage_items_parse(a, "credit"));
    };
    EXPECT_TRUE(none({404, {{"message", "Not Found"}}}));
    EXPECT_TRUE(none(items(json::array())));
    EXPECT_TRUE(none(items(json::array({{{"product", "Actions"}, {"grossQuantity", 1}}}))));
    const auto error = [](const GithubAnswer& a) {
        return std::get<std::string>(copilot_usage_items_parse(a, "credit"));
    };
    // The error code is cleaned before it is shown: rate-limit! loses its hyphen and exclamation
    // mark.
    EXPECT_EQ(error({500, {{"error", {{"code", "rate-limit!"}}}}}), "copilot: HTTP 500 ratelimit");
    EXPECT_EQ(error({503, nullptr}), "copilot: HTTP 503");
    // When usageItems is an object instead of a list, the message names the fields inside it as
    // well.
    EXPECT_EQ(error(ok({{"usageItems", {{"a", 1}}}})),
              "copilot: unexpected answer, fields usageItems / usageItems: a");
    EXPECT_EQ(error(ok(json::array())), "copilot: unexpected answer, fields none");
}

// UsageSums holds used, included and billed in that order, while the JSON object sorts its keys by
// name. JSON has no infinity, so such a sum is written as null.
TEST(CopilotUsageJson, WritesSumsInKeyOrderAndNoneAsNull) {
    EXPECT_EQ(copilot_usage_json(UsageSums{1, 2, 3}).dump(),
              R"({"billed":3.0,"included":2.0,"used":1.0})");
    EXPECT_EQ(copilot_usage_json(UsageSums{std::numeric_limits<double>::infinity(), 0, 0})["used"],
              nullptr);
    EXPECT_TRUE(copilot_usage_json(std::monostate{}).is_null());
    EXPECT_TRUE(copilot_usage_json(std::string("copilot: HTTP 500")).is_null());
}

// Credits lead. Their error ends the merge even when premium requests were found, while an error
// on the premium side is dropped if credits have sums. It counts when credits have nothing,
// because the answer would otherwise wrongly say that there is no billing.
TEST(CopilotUsageMerge, CombinesTheTwoSides) {
    const GithubResult found = items(json::array({{{"product", "copilot"}, {"grossQuantity", 1}}}));
    const GithubResult none = GithubAnswer{404, nullptr};
    const GithubResult failed = GithubAnswer{500, nullptr};
    const GithubResult timed_out = std::string("copilot: gh timed out");
    const json sums = {{"billed", 0.0}, {"included", 0.0}, {"used", 1.0}};
    const auto reading = [](json credits, json premium) {
        return json{{"ai_credits", credits}, {"month", "2026-03"}, {"premium_requests", premium}};
    };
    // The rows hold references to the results above, which must outlive the table.
    const struct {
        const GithubResult& credits;
        const GithubResult& premium;
        // The alternative held decides which check runs below. The rows spell out std::string
        // because json could hold a text as well.
        std::variant<json, std::string> expected;
    } cases[] = {
        {none, none, std::string("copilot: no personal Copilot billing")},
        {none, found, reading(nullptr, sums)},
        {none, failed, std::string("copilot: HTTP 500")},
        {found, none, reading(sums, nullptr)},
        {found, found, reading(sums, sums)},
        {found, failed, reading(sums, nullptr)},
        {found, timed_out, reading(sums, nullptr)},
        {failed, found, std::string("copilot: HTTP 500")},
        {timed_out, none, std::string("copilot: gh timed out")},
    };
    for (const auto& c : cases) {
        const ReadOutcome merged = copilot_usage_merge(c.credits, c.premium, "2026-03");
        if (const auto* error = std::get_if<std::string>(&c.expected))
            EXPECT_EQ(error_of(merged), *error);
        else
            EXPECT_EQ(test::value_of<json>(merged), std::get<json>(c.expected));
    }
}

}  // namespace
}  // namespace gw
