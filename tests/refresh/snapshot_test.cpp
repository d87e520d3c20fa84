/*
 * Compares the text written for numbers, provider cards and whole snapshots character by
 * character, so a changed key order, number form or missing key fails a test. The small helpers
 * collect what the writers append to a string. The rules checked build on each other: numbers go
 * into cards, and cards go into the providers list of a snapshot. Which absent values become null
 * and which lose their key differs from field to field.
 */
#include "refresh/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gw {
namespace {

using nlohmann::json;

std::string number(double value) {
    std::string out;
    write_json_number(out, value);
    return out;
}

// Whole values are written as integers only below 9e15 in size: 8999999999999998 keeps its digits,
// while 9e15 itself takes the shortest form, 9e+15. Negative zero loses its sign, and NaN and the
// infinities, which JSON cannot express, become null.
TEST(JsonNumber, IntegralValuesAsIntegersOthersShortestNonFiniteAsNull) {
    const std::pair<double, const char*> cases[] = {
        {5.0, "5"},
        {-3.0, "-3"},
        {-0.0, "0"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {1700000000000.0, "1700000000000"},
        {8999999999999998.0, "8999999999999998"},
        {9e15, "9e+15"},
        {-9e15, "-9e+15"},
        {1e300, "1e+300"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(number(value), text) << text;
}

// Everything but the reading is fixed, so the expected texts differ only in their reading part;
// the age of 12 and the null error come from here.
ProviderCard card_with(ProviderReading reading) {
    return {"x",
            "codex",
            SourceKind::local_cli,
            CardState::ok,
            Visibility::show,
            true,
            std::move(reading),
            12,
            std::nullopt};
}

std::string cards_text(const std::vector<ProviderCard>& cards) {
    std::string out;
    provider_cards_write(out, cards);
    return out;
}

TEST(ProviderCardsWrite, WritesEveryKeyInOrderAndLeavesOutOnlyWhatMayBeLeftOut) {
    // Covers both treatments of absent values: the window's group and the spend's period are
    // written as null, while a balance without a currency has no such key. The empty used list
    // leaves no key at all.
    ProviderReading reading;
    reading.plan = "plus";
    reading.windows.push_back({"x:codex:300", PeriodKind::short_window, 75, 1700003600000.0,
                               std::nullopt, 300.0, "x:main"});
    reading.balances.push_back({"x:resets", 2, "resets", std::nullopt});
    reading.balances.push_back({"or", 12.5, "money", "USD"});
    reading.spend.push_back({"oa", 3.25, "USD", std::nullopt});
    reading.detail = {"credits_depleted"};
    EXPECT_EQ(
        cards_text({card_with(reading)}),
        R"([{"id":"x","name":"codex","kind":"local_cli","state":"ok","visibility":"show",)"
        R"("detected":true,"reading":{"plan":"plus","windows":[{"id":"x:codex:300","kind":"s",)"
        R"("leftPct":75,"resetsAt":1700003600000,"group":null,"mins":300,"groupId":"x:main"}],)"
        R"("balances":[{"id":"x:resets","amount":2,"unit":"resets"},)"
        R"({"id":"or","amount":12.5,"unit":"money","currency":"USD"}],)"
        R"("spend":[{"id":"oa","amount":3.25,"currency":"USD","period":null}],)"
        R"("renewsAt":null,"detail":["credits_depleted"]},"ageS":12,"error":null}])");

    // The reverse case: used now appears, while the empty windows, balances, spend and detail are
    // still written as empty lists.
    ProviderReading used;
    used.used.push_back({"copilot:ai-credits", 40, "ai_credits", PeriodKind::month});
    used.renews_at = 1.5;
    EXPECT_EQ(cards_text({card_with(used)}),
              R"([{"id":"x","name":"codex","kind":"local_cli","state":"ok","visibility":"show",)"
              R"("detected":true,"reading":{"plan":null,"windows":[],"balances":[],"spend":[],)"
              R"("used":[{"id":"copilot:ai-credits","amount":40,"unit":"ai_credits",)"
              R"("period":"mo"}],"renewsAt":1.5,"detail":[]},"ageS":12,"error":null}])");

    // All optional parts are absent and come out as null. The quote in the id and the line break
    // in the error must be escaped to keep the text valid JSON.
    ProviderCard bare{"c\"q",
                      "claude",
                      SourceKind::oauth_device,
                      CardState::not_running,
                      Visibility::automatic,
                      false,
                      std::nullopt,
                      std::nullopt,
                      "line\nbreak"};
    // In a raw string the backslashes stand for themselves, so this expects the escaped forms.
    // Writing the card twice checks the comma between cards.
    const std::string one =
        R"({"id":"c\"q","name":"claude","kind":"oauth_device","state":"not_running",)"
        R"("visibility":"auto","detected":false,"reading":null,"ageS":null,)"
        R"("error":"line\nbreak"})";
    EXPECT_EQ(cards_text({bare, bare}), "[" + one + "," + one + "]");
    EXPECT_EQ(cards_text({}), "[]");
}

TEST(SnapshotText, KeepsItsKeyOrderRawValuesUnchangedAndAccountsOnlyWhenThereAreAny) {
    QuotaSnapshot snapshot;
    snapshot.at = 1700000000000;
    // Raw readings keep their number types, so 300.0 stays a float here although a card would
    // write 300. The keys come out sorted, as nlohmann's json stores them, not in the order
    // parsed.
    snapshot.codex = json::parse(R"({"rateLimits":{"z":300.0,"a":300}})");
    // A negative age is passed through and not raised to zero.
    snapshot.codex_age = -30;
    snapshot.antigravity_error = "Antigravity is not running";
    snapshot.grok = json::parse(R"({"ageSeconds":61})");
    EXPECT_EQ(snapshot_text(snapshot),
              R"({"at":1700000000000,"antigravity":null,)"
              R"("antigravityError":"Antigravity is not running","antigravityAge":null,)"
              R"("codex":{"rateLimits":{"a":300,"z":300.0}},"codexError":null,"codexAge":-30,)"
              R"("claude":null,"claudeError":null,"manus":null,"manusError":null,)"
              R"("grok":{"ageSeconds":61},"grokError":null,"demo":false,"providers":[]})");

    // Starts from an empty snapshot so that nothing of the first part is left in the text.
    snapshot = {};
    // An account without an email or a plan loses that key, but data, error and ageS are written
    // even when null. The two accounts each lack a different one.
    snapshot.accounts.push_back(
        {"codex-2", "codex", std::nullopt, "plus", json(), std::nullopt, std::nullopt});
    snapshot.accounts.push_back(
        {"claude-3", "claude", "a@b.c", std::nullopt, json{{"ageSeconds", 5}}, "not signed in", 5});
    snapshot.account_default = json{{"claude", nullptr}, {"codex", {{"email", nullptr}}}};
    const std::string text = snapshot_text(snapshot);
    EXPECT_NE(text.find(R"("providers":[],"accounts":[)"
                        R"({"id":"codex-2","tool":"codex","plan":"plus","data":null,)"
                        R"("error":null,"ageS":null},)"
                        R"({"id":"claude-3","tool":"claude","email":"a@b.c",)"
                        R"("data":{"ageSeconds":5},"error":"not signed in","ageS":5}],)"
                        R"("accountDefault":{"claude":null,"codex":{"email":null}}})"),
              std::string::npos)
        << text;
}

TEST(SnapshotText, InvalidUtf8InTextsIsReplacedNotFatal) {
    QuotaSnapshot snapshot;
    // The byte 0xff never occurs in valid UTF-8, and nlohmann's dump throws on it by default, so
    // one odd error text could otherwise cost the whole snapshot.
    snapshot.codex_error = "codex: \xff";
    const std::string text = snapshot_text(snapshot);
    EXPECT_TRUE(json::accept(text)) << text;
}

}  // namespace
}  // namespace gw
