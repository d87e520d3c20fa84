/*
 * Feeds billing results to the parser and checks the flat reading it makes of them, or the error
 * text when they hold nothing usable. A reading has the same nine members each time, with null for
 * what the result does not say. The cases cover the loose input the parser accepts, such as
 * numbers in strings and times in three formats, and which source wins when several are present.
 */
#include "providers/grok/grok_billing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outcome.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::error_of;

constexpr std::int64_t kJune1st = 1'748'736'000;  // 2025-06-01T00:00Z
// 30 days after kJune1st, so the span between the two counts as a month.
constexpr std::int64_t kJuly1st = 1'751'328'000;
constexpr std::int64_t kDay = 86'400;

json parsed(const std::string& result) {
    return test::value_of<json>(grok_billing_parse(json::parse(result)));
}

// A result whose current period runs from `start` to `end` (Unix seconds) with `type`.
json with_period(std::int64_t start, std::int64_t end, const json& type = nullptr) {
    // The type is left out when null, and the fixed percentage makes a reading whatever the period
    // is, so tests see the period rules alone.
    json period = {{"start", start}, {"end", end}};
    if (!type.is_null()) period["type"] = type;
    return test::value_of<json>(
        grok_billing_parse({{"config", {{"creditUsagePercent", 10}, {"currentPeriod", period}}}}));
}

// The start is an ISO time, the end a Unix time in milliseconds and the percentage a string.
// 1751328000000 comes out as 1751328000 seconds.
TEST(GrokBillingParse, AMonthlyPeriodWithMixedTimeFormats) {
    const json billing = parsed(R"({"config":{"creditUsagePercent":"42.5",
        "currentPeriod":{"type":"USAGE_PERIOD_TYPE_MONTHLY","start":"2025-06-01T00:00:00Z",
        "end":1751328000000}}})");
    EXPECT_EQ(billing, json::parse(R"({"onDemandCap":null,"onDemandUsed":null,
        "period":"monthly","periodEnd":1751328000,"periodStart":1748736000,
        "prepaidBalance":null,"tier":null,"unified":null,"usedPercent":42.5})"));
    // Times are integers, amounts floating-point numbers, in this member order.
    EXPECT_EQ(billing.dump(),
              R"({"onDemandCap":null,"onDemandUsed":null,"period":"monthly",)"
              R"("periodEnd":1751328000,"periodStart":1748736000,"prepaidBalance":null,)"
              R"("tier":null,"unified":null,"usedPercent":42.5})");
}

// A week may be off by up to an hour either way: 59 minutes over or a full hour under still count,
// 61 minutes over do not. The tested spans of 28 to 31 days count as a month and 32 do not. A
// period that ends before it starts has no kind.
TEST(GrokBillingParse, ThePeriodKindFollowsItsSpanWhenTheTypeSaysNothing) {
    const struct {
        std::int64_t span;
        const char* kind;
    } cases[] = {
        {7 * kDay, "weekly"},
        {7 * kDay + 59 * 60, "weekly"},
        {7 * kDay - 3600, "weekly"},
        {7 * kDay + 61 * 60, "unknown"},
        {kDay, "daily"},
        {28 * kDay, "monthly"},
        {30 * kDay, "monthly"},
        {31 * kDay, "monthly"},
        {32 * kDay, "unknown"},
        {-7 * kDay, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_period(kJune1st, kJune1st + c.span)["period"], c.kind) << c.span;
        // An unspecified type must give the same kind as no type at all.
        EXPECT_EQ(
            with_period(kJune1st, kJune1st + c.span, "USAGE_PERIOD_TYPE_UNSPECIFIED")["period"],
            c.kind)
            << c.span;
    }
    // The plain difference of these two ends does not fit in 64 bits, so the span must be worked
    // out without overflowing.
    const auto extreme = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(with_period(-extreme, extreme)["period"], "unknown");
}

// The prefix is taken off as often as it appears and the rest put in small letters, so a doubled
// prefix still gives "daily". Only the prefix in capitals is removed. A name the parser does not
// know, such as ROLLING_5H, is passed on, and it wins over the 30-day span.
TEST(GrokBillingParse, TheCliOwnPeriodTypeWins) {
    const struct {
        const char* type;
        const char* kind;
    } cases[] = {
        {"USAGE_PERIOD_TYPE_WEEKLY", "weekly"},
        {"USAGE_PERIOD_TYPE_USAGE_PERIOD_TYPE_Daily", "daily"},
        {"ROLLING_5H", "rolling_5h"},
        {"usage_period_type_weekly", "usage_period_type_weekly"},
        {"USAGE_PERIOD_TYPE_", "monthly"},  // nothing left: the 30-day span decides
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_period(kJune1st, kJune1st + 30 * kDay, c.type)["period"], c.kind) << c.type;
    // A type that is not a string is ignored, so the span decides.
    EXPECT_EQ(with_period(kJune1st, kJune1st + 30 * kDay, 7)["period"], "monthly");
}

// A stated percentage wins over limit and use: 12 stays 12 although 50 of 200 would give 25. It is
// held between 0 and 100, so even infinity becomes 100, while NaN becomes null. A limit of zero
// gives null rather than a division by zero, and the period end in that case still makes it a
// reading. Numbers may come as strings or wrapped in an object with a val member.
TEST(GrokBillingParse, TheUsedShareFromPercentOrFromLimitAndUse) {
    const struct {
        const char* config;
        json used_percent;
    } cases[] = {
        {R"({"monthlyLimit":200,"used":50})", 25.0},
        {R"({"monthlyLimit":{"val":"200"},"used":"50","creditUsagePercent":null})", 25.0},
        {R"({"creditUsagePercent":130})", 100.0},
        {R"({"creditUsagePercent":-3})", 0.0},
        {R"({"creditUsagePercent":"inf"})", 100.0},
        {R"({"creditUsagePercent":"NaN"})", nullptr},
        {R"({"creditUsagePercent":12,"monthlyLimit":200,"used":50})", 12.0},
        {R"({"monthlyLimit":0,"used":5,"billingPeriodEnd":1751328000})", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(std::string(R"({"config":)") + c.config + "}")["usedPercent"],
                  c.used_percent)
            << c.config;
}

// The start inside currentPeriod cannot be read as a time, so both flat values are used. One is a
// string in seconds and the other a number in milliseconds, and the 30 days between them make the
// kind monthly.
TEST(GrokBillingParse, FlatBillingPeriodTimesStandInForTheCurrentPeriod) {
    const json billing = parsed(R"({"config":{"currentPeriod":{"start":"later"},
        "billingPeriodStart":"1748736000","billingPeriodEnd":1751328000000}})");
    EXPECT_EQ(billing["periodStart"], kJune1st);
    EXPECT_EQ(billing["periodEnd"], kJuly1st);
    EXPECT_EQ(billing["period"], "monthly");
    EXPECT_EQ(billing["usedPercent"], nullptr);  // a period end alone makes a reading
}

// Control characters are dropped from the tier. An amount may have spaces around it, but an
// infinite one becomes null, unlike an infinite percentage.
TEST(GrokBillingParse, AmountsTierAndUnifiedFlag) {
    const json billing = parsed(R"({"subscription_tier":"Super\u0007Grok\nHeavy",
        "subscriptionTier":"ignored","config":{"creditUsagePercent":1,"onDemandCap":{"val":"50"},
        "onDemandUsed":"inf","prepaidBalance":" 3.5 ","isUnifiedBillingUser":true}})");
    EXPECT_EQ(billing["tier"], "SuperGrokHeavy");
    EXPECT_EQ(billing["onDemandCap"], 50.0);
    EXPECT_EQ(billing["onDemandUsed"], nullptr);
    EXPECT_EQ(billing["prepaidBalance"], 3.5);
    EXPECT_EQ(billing["unified"], true);

    const auto tier_of = [](const char* result) { return parsed(result)["tier"]; };
    // An empty tier stays an empty string, apart from the null that stands for a missing or
    // wrongly typed one. In the third case the key subscription_tier is present with null and
    // still hides subscriptionTier.
    EXPECT_EQ(tier_of(R"({"subscriptionTier":"","config":{"used":1,"monthlyLimit":2}})"), "");
    EXPECT_EQ(tier_of(R"({"subscriptionTier":7,"config":{"used":1,"monthlyLimit":2}})"), nullptr);
    EXPECT_EQ(tier_of(R"({"subscription_tier":null,"subscriptionTier":"Pro",
        "config":{"used":1,"monthlyLimit":2}})"),
              nullptr);
    // A tier longer than 40 characters is cut: 45 letters come out as 40.
    EXPECT_EQ(tier_of((R"({"subscriptionTier":")" + std::string(45, 'T') +
                       R"(","config":{"used":1,"monthlyLimit":2}})")
                          .c_str()),
              std::string(40, 'T'));
    // The flag must be a JSON boolean; the string "true" does not count.
    EXPECT_EQ(
        parsed(
            R"({"config":{"used":1,"monthlyLimit":2,"isUnifiedBillingUser":"true"}})")["unified"],
        nullptr);
}

// The error lists field names and no values, so amounts do not end up in the text. When config is
// an object its own names follow after a second label, and an empty config leaves that list empty.
// The first case differs from the zero limit above in having no period end, and so gives no
// reading.
TEST(GrokBillingParse, ResultsWithoutAReadingNameTheirFields) {
    const struct {
        const char* result;
        const char* error;
    } cases[] = {
        {R"({"config":{"monthlyLimit":0,"used":5}})",
         "grok: format changed, fields config / config: monthlyLimit,used"},
        {"null", "grok: format changed, fields none"},
        {R"("monthly")", "grok: format changed, fields none"},
        {R"({"config":[1,2],"tier":5})", "grok: format changed, fields config,tier"},
        {R"({"plan":{"creditUsagePercent":5}})", "grok: format changed, fields plan"},
        {R"({"config":{}})", "grok: format changed, fields config / config: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(grok_billing_parse(json::parse(c.result))), c.error) << c.result;
}

}  // namespace
}  // namespace gw
