/*
 * Feeds made-up answers, a status and a JSON body, to the parsers of six key-based providers and
 * compares the outcome with an expected reading or error text. Each test is a table of cases
 * handed to check(), which calls the parser directly, so no server is needed, and the cases share
 * no state that would make their order matter. The tables also fix which rule wins: a 401 or 403
 * means a refused key even when the body is usable, another status outside 200 becomes an HTTP
 * error, and a 200 body is then read for its fields.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "outcome.hpp"
#include "providers/keyed/keyed_answer.hpp"
#include "providers/keyed/keyed_readings.hpp"

namespace gw {
namespace {

using nlohmann::json;

// What a parse should give: a raw reading, or an error text.
struct Expected {
    // Compared as a whole, so a value the provider did not give in usable form must stand here as
    // an explicit null; a missing key is not equal to a null one.
    json raw;
    // Empty means that a reading is expected. check() chooses its branch by this field alone.
    std::string error;
};

Expected raw(json value) {
    return {std::move(value), {}};
}

// The null reading is a filler: check() goes on to the next case once it has compared the error
// text.
Expected error(std::string text) {
    return {nullptr, std::move(text)};
}

struct ParseCase {
    // Printed when a comparison fails. The cases of a table run through the same lines of check(),
    // so the line number alone would not tell them apart.
    const char* name;
    std::uint16_t status;
    // Null stands for content that gave no JSON, such as an HTML page. With status 200 the
    // OpenRouter parser then reports "fields none"; with 401 or 403 the status alone decides.
    json body;
    Expected expected;
    // Passed to whichever parser runs, but set only in Kimi cases, where it chooses the currency.
    // It is the last member so that the other tables can leave it out.
    std::string_view region = "intl";
};

using Parse = ReadOutcome (*)(const KeyedAnswer&, std::string_view);

// Runs the parser once per case. The comparisons are EXPECT and not ASSERT, so one that fails does
// not keep the later cases from running.
void check(Parse parse, const std::vector<ParseCase>& cases) {
    for (const auto& c : cases) {
        // Designated initializers have to follow the order in which KeyedAnswer declares its
        // members, so body stays ahead of status.
        const ReadOutcome outcome = parse({.body = c.body, .status = c.status}, c.region);
        if (!c.expected.error.empty()) {
            EXPECT_EQ(test::error_of(outcome), c.expected.error) << c.name;
            // A case that expects an error has no reading to take out of the outcome.
            continue;
        }
        const json reading = test::value_of<json>(outcome);
        // nlohmann compares numbers by value, so an integer 2 in a table equals a parsed 2.0, and
        // objects are equal whatever order their keys were written in.
        EXPECT_EQ(reading, c.expected.raw)
            << c.name << "\n  got:  " << reading.dump() << "\n  want: " << c.expected.raw.dump();
    }
}

constexpr double kDec21Ms = 1797811200000;  // 2026-12-21T00:00:00Z

// Period names are trimmed and put in lower case: " Weekly " becomes "weekly". An answer needs a
// usable limit or usage: the limit "10" is text and the usage is null, so that case is an error,
// while a null limit with usage 3 is a reading. The error names the fields found, not their
// values. In "HTTP 429 429" the first number is the status and the second the code from the body.
TEST(OpenRouterParse, Answers) {
    // The reset comes from the first budget with scope key_limit: the org entry is passed over,
    // December 21 is taken and December 28 ignored. The second case below shows that the choice is
    // made before the value is looked at: its first key budget holds a number, so the reset is
    // null although the next one has a valid date.
    const json budgets = json::array({
        {{"scope", "org"}, {"resets_at", "2026-12-01T00:00:00Z"}},
        {{"scope", "key_limit"}, {"resets_at", "2026-12-21T00:00:00Z"}},
        {{"scope", "key_limit"}, {"resets_at", "2026-12-28T00:00:00Z"}},
    });
    check(openrouter_parse,
          {
              {"limit with period and reset of the first key budget",
               200,
               {{"data",
                 {{"limit", 10},
                  {"limit_remaining", 2.5},
                  {"limit_reset", " Weekly "},
                  {"usage", 7.5},
                  {"usage_monthly", 3},
                  {"budgets", budgets}}}},
               raw({{"limit", 10},
                    {"limit_remaining", 2.5},
                    {"limit_reset", "weekly"},
                    {"resets_at", kDec21Ms},
                    {"usage", 7.5},
                    {"usage_monthly", 3}})},
              {"usage alone; a key budget whose reset is a number gives none",
               200,
               {{"data",
                 {{"limit", nullptr},
                  {"usage", 3},
                  {"limit_reset", 5},
                  {"budgets",
                   {{{"scope", "key_limit"}, {"resets_at", 1797811200}},
                    {{"scope", "key_limit"}, {"resets_at", "2026-12-21T00:00:00Z"}}}}}}},
               raw({{"limit", nullptr},
                    {"limit_remaining", nullptr},
                    {"limit_reset", nullptr},
                    {"resets_at", nullptr},
                    {"usage", 3},
                    {"usage_monthly", nullptr}})},
              {"a limit given as text is no limit",
               200,
               {{"data", {{"limit", "10"}, {"usage", nullptr}}}},
               error("openrouter: unexpected answer, fields data / data: limit,usage")},
              {"no data object",
               200,
               {{"data", {1, 2}}},
               error("openrouter: unexpected answer, fields data")},
              {"HTML body", 200, nullptr, error("openrouter: unexpected answer, fields none")},
              {"rejected key, whatever the body",
               401,
               {{"data", {{"usage", 1}}}},
               error("OpenRouter key not accepted")},
              {"forbidden", 403, nullptr, error("OpenRouter key not accepted")},
              {"other status with a code",
               429,
               {{"error", {{"code", 429}}}},
               error("openrouter: HTTP 429 429")},
          });
}

// Amounts may be numbers or numeric texts, so "12.30" reads as 12.3. Currency codes are trimmed
// and put in upper case, and an entry whose code or total is unusable is dropped: "n/a" and the
// plain string disappear, and the USD line comes from the last entry. A missing part such as
// topped_up_balance becomes null without losing its entry.
TEST(DeepSeekParse, Answers) {
    // The depth of the braces matters in these bodies: pairs of a text and a value make a JSON
    // object, and one more level makes a list holding that object. The "RMB1" case is a list with
    // one bad entry, so its error describes balance_infos[0]; the "no list" case is an object, so
    // its error describes balance_infos itself.
    check(
        deepseek_parse,
        {
            {"usable entries in order; numeric texts read",
             200,
             {{"is_available", false},
              {"balance_infos",
               {{{"currency", " cny "}, {"total_balance", "12.30"}, {"granted_balance", 2}},
                {{"currency", "USD"}, {"total_balance", "n/a"}},
                "not an object",
                {{"currency", "usd"},
                 {"total_balance", 1},
                 {"granted_balance", "0"},
                 {"topped_up_balance", "1"}}}}},
             raw({{"balances",
                   {{{"currency", "CNY"}, {"granted", 2}, {"topped_up", nullptr}, {"total", 12.3}},
                    {{"currency", "USD"}, {"granted", 0}, {"topped_up", 1}, {"total", 1}}}},
                  {"is_available", false}})},
            {"an empty list is an account without balances",
             200,
             {{"balance_infos", json::array()}, {"is_available", "yes"}},
             raw({{"balances", json::array()}, {"is_available", nullptr}})},
            {"a list with nothing usable is a new form",
             200,
             {{"is_available", true},
              {"balance_infos", {{{"currency", "RMB1"}, {"total_balance", 5}}}}},
             error("deepseek: unexpected answer, fields balance_infos,is_available / "
                   "balance_infos[0]: currency,total_balance")},
            {"no list",
             200,
             {{"balance_infos", {{"currency", "CNY"}}}},
             error("deepseek: unexpected answer, fields balance_infos / balance_infos: currency")},
            {"rejected key", 401, nullptr, error("DeepSeek key not accepted")},
            {"server error", 503, {{"code", "busy"}}, error("deepseek: HTTP 503 busy")},
        });
}

// Only the available balance is required, and zero counts as present. Unlike DeepSeek amounts,
// texts are not read as numbers: a cash balance of "1" becomes null, and an available balance of
// "12" makes the answer an error.
TEST(KimiParse, Answers) {
    // Shared by several cases, so that the currency differs by region alone and the 401 case
    // proves that the status wins over a perfectly usable body.
    const json balance = {
        {"code", 0},
        {"data", {{"available_balance", 12.5}, {"voucher_balance", 2}, {"cash_balance", 10.5}}}};
    // A signed code other than 0 turns a 200 answer into an error, shown without its sign: -3
    // gives "error 3". The codes 1.5 and 18446744073709551615, the latter beyond the signed 64-bit
    // range, are ignored and the balance is still read. With status 404 the code -7 is only added
    // to the HTTP error as 7.
    check(
        kimi_parse,
        {
            {"mainland China answers in CNY", 200, balance,
             raw({{"available", 12.5}, {"cash", 10.5}, {"currency", "CNY"}, {"voucher", 2}}), "cn"},
            {"the international endpoint answers in USD", 200, balance,
             raw({{"available", 12.5}, {"cash", 10.5}, {"currency", "USD"}, {"voucher", 2}}),
             "intl"},
            {"an unknown region counts as international",
             200,
             {{"data", {{"available_balance", 0}, {"cash_balance", "1"}}}},
             raw({{"available", 0}, {"cash", nullptr}, {"currency", "USD"}, {"voucher", nullptr}}),
             "eu"},
            {"error code in a 200 answer loses its sign",
             200,
             {{"code", -3}},
             error("kimi: error 3")},
            {"codes that are not signed integers do not count",
             200,
             {{"code", 1.5}, {"data", {{"available_balance", 1}}}},
             raw({{"available", 1}, {"cash", nullptr}, {"currency", "USD"}, {"voucher", nullptr}})},
            {"an unsigned code beyond the signed range does not count",
             200,
             {{"code", std::uint64_t{18446744073709551615u}}, {"data", {{"available_balance", 1}}}},
             raw({{"available", 1}, {"cash", nullptr}, {"currency", "USD"}, {"voucher", nullptr}})},
            {"available balance as text",
             200,
             {{"code", 0}, {"data", {{"available_balance", "12"}}}},
             error("kimi: unexpected answer, fields code,data / data: available_balance")},
            {"rejected key", 401, balance, error("Kimi key not accepted")},
            {"a code outside 200 is only the HTTP error's code",
             404,
             {{"code", -7}},
             error("kimi: HTTP 404 7")},
        });
}

// A group needs a name that is not blank and at least one numeric percentage. "Video" stays
// because its week is 7, though its "50" is text and becomes null; its times 0 and -5 become null
// too, as they are not positive. The plan falls back to plan_name because current_subscribe_title
// is a number here.
TEST(MiniMaxParse, Answers) {
    // Readings carry milliseconds, so the start becomes 1765800000000 and the end, 18000 seconds
    // later, 1765818000000.
    const double start = 1765800000;        // seconds
    // Already in milliseconds, so it must come out unchanged; multiplying it by 1000 as well would
    // break the case.
    const double week_end = 1766000000000;  // milliseconds
    // An empty list is an account without groups, while a list with entries but no usable group is
    // an error. Inside a 200 answer the codes 2049 and 1004 both mean a refused key, and -1002
    // becomes "error 1002". With status 500 the same 1004 is no refusal and just follows the
    // status.
    check(minimax_parse,
          {
              {"model groups with times in seconds or milliseconds",
               200,
               {{"base_resp", {{"status_code", 0}}},
                {"current_subscribe_title", 3},
                {"plan_name", " Plus "},
                {"model_remains",
                 {{{"model_name", "General"},
                   {"current_interval_remaining_percent", 83.6},
                   {"start_time", start},
                   {"end_time", start + 18000},
                   {"current_weekly_remaining_percent", 40},
                   {"weekly_end_time", week_end}},
                  {{"model_name", "no percentages"}},
                  {{"model_name", " \t"}, {"current_weekly_remaining_percent", 1}},
                  {{"model_name", "Video"},
                   {"current_interval_remaining_percent", "50"},
                   {"current_weekly_remaining_percent", 7},
                   {"start_time", 0},
                   {"weekly_end_time", -5}}}}},
               raw({{"buckets",
                     {{{"five", 83.6},
                       {"five_end", (start + 18000) * 1000},
                       {"five_start", start * 1000},
                       {"name", "General"},
                       {"week", 40},
                       {"week_end", week_end}},
                      {{"five", nullptr},
                       {"five_end", nullptr},
                       {"five_start", nullptr},
                       {"name", "Video"},
                       {"week", 7},
                       {"week_end", nullptr}}}},
                    {"plan", "Plus"}})},
              {"an empty plan list is accepted",
               200,
               {{"model_remains", json::array()}, {"plan_name", "Plus"}},
               raw({{"buckets", json::array()}, {"plan", "Plus"}})},
              {"nothing usable in a non-empty list",
               200,
               {{"model_remains", {{{"model_name", "x"}}}}},
               error("minimax: unexpected answer, fields model_remains / model_remains[0]: "
                     "model_name")},
              {"no list",
               200,
               {{"base_resp", {{"status_code", 0}}}},
               error("minimax: unexpected answer, fields base_resp / base_resp: status_code")},
              {"key refused inside a 200 answer",
               200,
               {{"base_resp", {{"status_code", 2049}}}},
               error("MiniMax key not accepted")},
              {"the other refusal code",
               200,
               {{"base_resp", {{"status_code", 1004}}}},
               error("MiniMax key not accepted")},
              {"another code inside a 200 answer",
               200,
               {{"base_resp", {{"status_code", -1002}}}},
               error("minimax: error 1002")},
              {"outside 200 the code only names the HTTP error",
               500,
               {{"base_resp", {{"status_code", 1004}}}},
               error("minimax: HTTP 500 1004")},
              {"rejected key", 403, nullptr, error("MiniMax key not accepted")},
          });
}

constexpr double kDec1_2025 = 1764547200;  // seconds
constexpr double kDec2_2025 = 1764633600;

// Takes the start as JSON and not as a number, so that cases can pass null or a text, neither of
// which counts as a start.
json openai_bucket(json start, json results) {
    return {{"start_time", std::move(start)}, {"results", std::move(results)}};
}

// Both parts are JSON so that a case can spoil either one, with an amount of "x" or a null
// currency, and leave the rest of the result valid.
json openai_result(json value, json currency) {
    return {{"amount", {{"value", std::move(value)}, {"currency", std::move(currency)}}}};
}

// Sums are kept per currency over all buckets, with codes compared in upper case: "0.75" USD and
// 1.25 usd give 2. A bucket without a numeric start is left out entirely, so the two amounts of 9
// do not appear. The valid bucket beside them still fixes the month, which is why that case is USD
// 0 and not an error.
TEST(OpenAiParse, Answers) {
    // In the rounding case 0.00005 becomes 0.0001 and -0.00005 becomes -0.0001. The double nearest
    // to 12.34565 lies just below the half, so 12.3456 is expected and not 12.3457. An empty
    // bucket list is an error here, since no start is left to give the month. The 401 case also
    // sets has_more, which shows that the refused key is reported before the page check.
    check(openai_parse,
          {
              {"a month in two daily buckets",
               200,
               {{"has_more", false},
                {"data",
                 {openai_bucket(kDec2_2025, {openai_result("0.75", "USD")}),
                  openai_bucket(kDec1_2025, {openai_result(1.25, "usd")})}}},
               raw({{"costs", {{{"amount", 2}, {"currency", "USD"}}}}, {"month", "2025-12"}})},
              {"currencies in first-seen order; unusable results left out",
               200,
               {{"data",
                 {openai_bucket(kDec1_2025, {openai_result(1, "USD"), openai_result(2, "EUR"),
                                             openai_result(3, "usd"), openai_result(4, nullptr),
                                             openai_result(5, "US"), openai_result("x", "GBP")})}}},
               raw({{"costs",
                     {{{"amount", 4}, {"currency", "USD"}}, {{"amount", 2}, {"currency", "EUR"}}}},
                    {"month", "2025-12"}})},
              {"nothing usable is a month of USD 0; a bucket without a start adds nothing",
               200,
               {{"data",
                 {openai_bucket(kDec1_2025, {openai_result(1, "US")}),
                  openai_bucket(nullptr, {openai_result(9, "USD")}),
                  openai_bucket("1764547200", {openai_result(9, "USD")})}}},
               raw({{"costs", {{{"amount", 0}, {"currency", "USD"}}}}, {"month", "2025-12"}})},
              {"four decimals, half away from zero",
               200,
               {{"data",
                 {openai_bucket(kDec1_2025,
                                {openai_result(0.00005, "USD"), openai_result(12.34565, "EUR"),
                                 openai_result(-0.00005, "GBP")})}}},
               raw({{"costs",
                     {{{"amount", 0.0001}, {"currency", "USD"}},
                      {{"amount", 12.3456}, {"currency", "EUR"}},
                      {{"amount", -0.0001}, {"currency", "GBP"}}}},
                    {"month", "2025-12"}})},
              {"more than one page",
               200,
               {{"has_more", true}, {"data", json::array()}},
               error("openai: unexpected answer, more than one page")},
              {"no bucket",
               200,
               {{"has_more", false}, {"data", json::array()}},
               error("openai: unexpected answer, fields data,has_more")},
              {"no bucket with a start",
               200,
               {{"data", {openai_bucket(nullptr, json::array())}}},
               error("openai: unexpected answer, fields data / data[0]: results,start_time")},
              {"rejected key", 401, {{"has_more", true}}, error("OpenAI key not accepted")},
              {"other status",
               500,
               {{"error", {{"type", "server_error"}}}},
               error("openai: HTTP 500 server_error")},
          });
}

// Amounts are cents, as numbers or texts: 1234.5 and 100 make 1334.5 cents, or 13.345 USD. The 50
// is dropped for its numeric currency and the 9900 for its unreadable start. The start
// 2025-11-30T23:00 at -02:00 is 01:00 on December 1 in UTC, so it belongs to December although its
// text says November.
TEST(AnthropicParse, Answers) {
    // The has_more case carries no data at all, so it also fixes that the page check comes before
    // the search for the list.
    check(anthropic_parse,
          {
              {"amounts in cents, start as a date text",
               200,
               {{"has_more", false},
                {"data",
                 {{{"starting_at", "2025-12-02T00:00:00Z"},
                   {"results", {{{"amount", "1234.5"}, {"currency", "usd"}}}}},
                  {{"starting_at", "2025-11-30T23:00:00-02:00"},
                   {"results",
                    {{{"amount", 100}, {"currency", "USD"}}, {{"amount", 50}, {"currency", 1}}}}},
                  {{"starting_at", "not a date"},
                   {"results", {{{"amount", 9900}, {"currency", "USD"}}}}}}}},
               raw({{"costs", {{{"amount", 13.345}, {"currency", "USD"}}}}, {"month", "2025-12"}})},
              {"more than one page",
               200,
               {{"has_more", true}},
               error("anthropic: unexpected answer, more than one page")},
              {"no data list",
               200,
               {{"data", {{"starting_at", "2025-12-01"}}}},
               error("anthropic: unexpected answer, fields data / data: starting_at")},
              {"rejected key", 403, nullptr, error("Anthropic key not accepted")},
              {"other status",
               529,
               {{"error", {{"type", "overloaded_error"}}}},
               error("anthropic: HTTP 529 overloaded_error")},
          });
}

}  // namespace
}  // namespace gw
