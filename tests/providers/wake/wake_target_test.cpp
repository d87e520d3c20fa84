/*
 * Checks that wake targets and account targets are parsed only from exact texts, and that results
 * can be written as JSON, read back and summed up in one line. A refused text gives a value that
 * tests false instead of a default target. The JSON tests pin the order of the fields as well as
 * their values, because they compare whole strings.
 */
#include "providers/wake/wake_target.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "start_fixture.hpp"

namespace gw {
namespace {

TEST(WakeTarget, ParsesOnlyTheExactTexts) {
    EXPECT_EQ(wake_target_parse("claudeCode"), WakeTarget::claude_code);
    EXPECT_EQ(wake_target_parse("antigravityClaude"), WakeTarget::antigravity_claude);
    // Near misses: wrong case, a trailing space, no text, and a word that names no target. Nothing
    // is trimmed or case-folded into a match.
    for (const char* text : {"ClaudeCode", "claudecode", "codex ", "", "gemini"})
        EXPECT_FALSE(wake_target_parse(text)) << text;
    for (WakeTarget target : kWakeTargets)
        EXPECT_EQ(wake_target_parse(wake_target_text(target)), target);
}

TEST(AccountTarget, TakesAnExtraAccountOfTheTargetsOwnTool) {
    EXPECT_EQ(account_target_parse("codex@codex-2"), (AccountTarget{"codex-2", WakeTarget::codex}));
    EXPECT_EQ(account_target_parse("claudeCode@claude-4"),
              (AccountTarget{"claude-4", WakeTarget::claude_code}));
    // The account must belong to the tool named before the "@", so "codex@claude-2" fails although
    // both halves are valid alone. The ids are limited too: claude-4 is accepted above, claude-5
    // is not. A second "@", a missing half or a wrong capital also refuses the whole text.
    for (const char* text :
         {"codex@claude-2", "antigravityGemini@claude-2", "claudeCode@claude-5", "claudeCode@",
          "claudeCode@claude-2@x", "claudeCode", "@claude-2", "Codex@codex-2"})
        EXPECT_FALSE(account_target_parse(text)) << text;
}

TEST(TargetResultJson, WritesTheFieldsInOrderLeavingOutAbsentOnes) {
    EXPECT_EQ(target_result_json(test::make_result(WakeTarget::claude_code, WakeOutcome::ok)),
              R"({"target":"claudeCode","outcome":"ok"})");
    // Fills every optional field, so reading it back below would reveal one that is lost on the
    // way.
    const TargetResult retried = test::make_result(WakeTarget::codex, WakeOutcome::exit, 1,
                                                   WakeReason::limit, "gpt-6-luna", "codex-2");
    EXPECT_EQ(target_results_json({retried, not_ready_result(WakeTarget::antigravity_gemini)}),
              R"([{"target":"codex","outcome":"exit","code":1,"reason":"limit",)"
              R"("model":"gpt-6-luna","account":"codex-2"},)"
              R"({"target":"antigravityGemini","outcome":"notReady"}])");
    EXPECT_EQ(target_results_json({}), "[]");
    EXPECT_EQ(target_result_from_json(nlohmann::json::parse(target_result_json(retried))), retried);
}

TEST(TargetResultJson, ReadsBackOnlyWellTypedObjectsWithTargetAndOutcome) {
    using nlohmann::json;
    // An absent optional field is fine, but one of the wrong type refuses the whole object, and so
    // does a null reason. The code 4294967296 is 2^32, which would turn into 0 if it were cut to
    // 32 bits.
    const char* refused[] = {
        R"({"target":"codex"})",
        R"({"target":"gemini","outcome":"ok"})",
        R"([1])",
        R"({"target":"codex","outcome":"exit","code":"1"})",
        R"({"target":"codex","outcome":"exit","code":1.5})",
        R"({"target":"codex","outcome":"exit","code":4294967296})",
        R"({"target":"codex","outcome":"exit","reason":null})",
        R"({"target":"codex","outcome":"exit","reason":"tired"})",
        R"({"target":"codex","outcome":"ok","model":7})",
        R"({"target":"codex","outcome":"ok","account":false})",
    };
    for (const char* text : refused)
        EXPECT_FALSE(target_result_from_json(json::parse(text))) << text;
    const auto read = target_result_from_json(
        json::parse(R"({"target":"codex","outcome":"exit","code":-1,"extra":[]})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->code, -1);
    EXPECT_FALSE(read->reason);
}

TEST(ResultSummary, NamesTheTargetAsGivenOrTheAccountsTool) {
    EXPECT_EQ(result_summary("codex", test::make_result(WakeTarget::codex, WakeOutcome::timeout)),
              "codex timeout code=- reason=- retried=false");
    // With a model in the result the summary says retried=true; the results without one say false.
    EXPECT_EQ(
        result_summary("codex", test::make_result(WakeTarget::codex, WakeOutcome::exit, 1,
                                                  WakeReason::model_unsupported, "gpt-6-luna")),
        "codex exit code=1 reason=modelUnsupported retried=true");
    // A code of -1 is printed as a number; the dash stands only for an absent code.
    EXPECT_EQ(account_result_summary(test::make_result(WakeTarget::codex, WakeOutcome::exit, -1,
                                                       std::nullopt, std::nullopt, "codex-2")),
              "codex-account exit code=-1 reason=- retried=false");
}

}  // namespace
}  // namespace gw
