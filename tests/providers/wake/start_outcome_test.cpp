/*
 * Checks how the raw end of a tool run becomes a TargetResult. The output text is sorted into a
 * reason, a refused model's name is taken from it, and the way the process ended gives outcome and
 * code. The first two work on plain text, so they are tested without running a tool.
 */
#include "providers/wake/start_outcome.hpp"

#include <gtest/gtest.h>

#include "start_fixture.hpp"

namespace gw {
namespace {

// The order of the classes matters when a text fits several. "model_not_found (HTTP 429)" and the
// text ending in 401 both count as an unsupported model, which is what leads to a retry with
// another one.
TEST(StartErrorClass, FindsTheFirstClassWhosePhrasesTheOutputHolds) {
    const struct {
        const char* text;
        std::optional<WakeReason> reason;
    } cases[] = {
        {"You've hit your usage limit. Try again later", WakeReason::limit},
        {"ERROR: Unauthorized", WakeReason::signed_out},
        {"getaddrinfo ENOTFOUND api.example", WakeReason::network},
        {"model_not_found (HTTP 429)", WakeReason::model_unsupported},
        {"The model `gpt-x` does not exist or you do not have access; 401",
         WakeReason::model_unsupported},
        {"Unknown model: o9", WakeReason::model_unsupported},
        {"HTTP 429 Too Many Requests", WakeReason::limit},
        {"Please run `codex login` first", WakeReason::signed_out},
        {"stream disconnected before completion", WakeReason::network},
        {"error 4290 happened", std::nullopt},  // 429 only as a whole number
        {"something else went wrong", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(start_error_class(c.text), c.reason) << c.text;
}

// The name must stand in quotes or backticks next to the word, in either letter case. A bare name
// or one with a space gives nothing, and the retry then has no model to rule out.
TEST(ModelFromError, TakesTheQuotedNameBeforeOrAfterTheWordModel) {
    EXPECT_EQ(model_from_error("The 'gpt-x' model is not supported"), "gpt-x");
    EXPECT_EQ(model_from_error("error: model \"gpt-x\" not found"), "gpt-x");
    EXPECT_EQ(model_from_error("the `o9.1_b` MODEL is unavailable"), "o9.1_b");
    EXPECT_FALSE(model_from_error("model gpt-x is not supported"));
    EXPECT_FALSE(model_from_error("the 'gpt x' model"));
}

TEST(StartResultFromRun, TurnsEachEndOfARunIntoItsOutcome) {
    // Takes err before out, the reverse of the order in StartRunCompleted, so the literals below
    // read error output first.
    const auto completed = [](bool normally, int code, std::string err, std::string out) {
        return StartRunOutput(StartRunCompleted{std::move(out), std::move(err), normally, code});
    };
    EXPECT_EQ(start_result_from_run(WakeTarget::codex, StartRunTimedOut{}),
              (test::make_result(WakeTarget::codex, WakeOutcome::timeout)));
    EXPECT_EQ(start_result_from_run(WakeTarget::codex, StartRunNotStarted{}).outcome,
              WakeOutcome::no_start);
    // Exit code 0 decides: the limit phrase in the error output is ignored and no reason is set.
    EXPECT_EQ(start_result_from_run(WakeTarget::claude_code,
                                    completed(true, 0, "Rate limit reached", "")),
              (test::make_result(WakeTarget::claude_code, WakeOutcome::ok)));
    // The phrase stands in the normal output this time, so both streams are searched after a
    // failure.
    EXPECT_EQ(
        start_result_from_run(WakeTarget::claude_code,
                              completed(true, 3, "", "Rate limit reached")),
        (test::make_result(WakeTarget::claude_code, WakeOutcome::exit, 3, WakeReason::limit)));
    // A process that did not end normally has no usable exit code. The 0 is replaced by -1, so a
    // killed tool does not pass for a success.
    EXPECT_EQ(start_result_from_run(WakeTarget::codex, completed(false, 0, "", "")),
              (test::make_result(WakeTarget::codex, WakeOutcome::exit, -1)));
}

}  // namespace
}  // namespace gw
