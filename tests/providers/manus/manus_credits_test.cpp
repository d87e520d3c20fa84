/*
 * Covers the Manus credits reader in two layers: the parser, which takes an already decoded answer
 * with its HTTP status, and the read, which sends the request to a local fake server named by an
 * environment variable. Parser cases fix which object supplies the credits, how numbers and times
 * are normalised, and which failure wins. The read test reuses one server, so its count of seen
 * requests also shows when nothing was sent.
 */
#include "providers/manus/manus_credits.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_provider_server.hpp"
#include "outcome.hpp"
#include "scoped_env.hpp"

namespace gw {
namespace {

using nlohmann::json;

TEST(ManusCredits, ReadsTheCreditFieldsOfTheFirstContainer) {
    // Expected objects hold just the fields the answer had. Times above 1e12 count as
    // milliseconds, so 1767225600000 becomes 1767225600, while 1e12 itself is left alone. In the
    // third case the object is visited in key order, TotalCredits, totalCredits, total_credits, so
    // the last value, 7, stays. That case also shows that readable credits count even with status
    // 500.
    const struct {
        const char* name;
        long status;
        // A braced list of pairs that each start with a text becomes a JSON object, not an array.
        json answer;
        json expected;
    } cases[] = {
        {"camel case, numeric texts, times in milliseconds",
         200,
         {{"data",
           {{"totalCredits", "12.5"}, {"freeCredits", 3}, {"nextRefreshTime", 1767225600000}}}},
         {{"free_credits", 3}, {"next_refresh_time", 1767225600}, {"total_credits", 12.5}}},
        {"a time of exactly 1e12 stays as it is; offsets count; no date gives 0",
         200,
         {{"result",
           {{"refreshCredits", 1},
            {"nextRefreshTime", 1000000000000},
            {"currentPeriodEnd", "2026-01-01T02:00:00+02:00"},
            {"refreshInterval", "Monthly"}}}},
         {{"current_period_end", 1767225600},
          {"next_refresh_time", 1000000000000},
          {"refresh_credits", 1},
          {"refresh_interval", "monthly"}}},
        {"data wins over result; the snake-case member visited last wins; odd values",
         500,
         {{"result", {{"total_credits", 1}}},
          {"data",
           {{"totalCredits", 5},
            {"total_credits", 7},
            {"TotalCredits", 9},
            {"currentPeriodEnd", nullptr},
            {"refreshInterval", 4},
            {"addonCredits", "lots"}}}},
         {{"addon_credits", nullptr},
          {"current_period_end", 0},
          {"refresh_interval", ""},
          {"total_credits", 7}}},
        {"the answer itself when no container holds an object",
         200,
         {{"data", 1}, {"periodicCredits", 4}},
         {{"periodic_credits", 4}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::value_of<json>(manus_credits_parse(c.answer, c.status)), c.expected)
            << c.name;
}

TEST(ManusCredits, FailuresNameWhatWentWrong) {
    const json credits = {{"data", {{"totalCredits", 1}}}};
    // A refused key is decided by the status alone, before the body is looked at. An unreadable
    // total fails the whole answer although refreshCredits is readable, while an unreadable
    // addonCredits above only gives null. Names and codes taken from the answer lose their
    // punctuation, as "rate-limit!" becomes "ratelimit". A null answer stands for a body that is
    // not JSON.
    const struct {
        const char* name;
        long status;
        json answer;
        std::string error;
    } cases[] = {
        {"401 whatever the body", 401, credits, "Manus key not accepted"},
        {"403", 403, nullptr, "Manus key not accepted"},
        {"ok false", 200, {{"ok", false}}, "manus: unexpected answer, fields ok"},
        {"error code at 429",
         429,
         {{"error", {{"code", "rate-limit!"}}}},
         "manus: HTTP 429 ratelimit"},
        {"500 with no body", 500, nullptr, "manus: HTTP 500"},
        {"a total that is not a number",
         200,
         {{"data", {{"totalCredits", "n/a"}, {"refreshCredits", 3}}}},
         "manus: unexpected answer, fields data / data: refreshCredits,totalCredits"},
        {"only unknown members",
         200,
         {{"balance-now!", 1}, {"zeta", 2}},
         "manus: unexpected answer, fields balancenow,zeta"},
        {"not JSON", 200, nullptr, "manus: unexpected answer, fields none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::error_of(manus_credits_parse(c.answer, c.status)), c.error) << c.name;
}

TEST(ManusCredits, AsksTheApiWithTheKeyInItsOwnHeader) {
    test::FakeProviderServer server;
    const test::ScopedEnv address("GAUGEWATCH_MANUS_URL", (server.url() + "/manus/api").c_str());
    server.answer("/manus/api", 200, R"({"data":{"totalCredits":2}})");
    EXPECT_EQ(test::value_of<json>(manus_credits_read("mk-1")), json({{"total_credits", 2}}));
    // Asserted, since the next lines index the first request.
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].path, "/v2/usage.availableCredits");
    EXPECT_EQ(server.seen()[0].header("x-manus-api-key"), "mk-1");

    // A line break in a header value would begin another header, so such a key is turned down
    // before sending; the count below stays at 1.
    EXPECT_EQ(test::error_of(manus_credits_read("mk\r\nX: 1")), "Manus key looks wrong");
    EXPECT_EQ(server.seen().size(), 1u);

    // The body ends early, yet the 401 is enough to name the cause.
    server.answer("/manus/api", {.status = 401, .body = R"({"error":"bad key"})", .cut_off = true});
    EXPECT_EQ(test::error_of(manus_credits_read("mk-1")), "Manus key not accepted");

    // The answer takes 800 ms against a limit of 100 ms, and running out of time gives the same
    // text as a failed send.
    server.answer("/manus/api", {.body = "{}", .delay = std::chrono::milliseconds(800)});
    EXPECT_EQ(test::error_of(manus_credits_read("mk-1", std::chrono::milliseconds(100))),
              "manus: error sending request");
}

}  // namespace
}  // namespace gw
