/*
 * Checks the helpers that providers with an API key share for judging an answer. answer_code pulls
 * a short code out of differently shaped error bodies, and keyed_status_error puts it behind the
 * HTTP status. keyed_unexpected_answer describes a body of the wrong shape by its field names, and
 * nonzero_code reads a numeric code that signals failure.
 */
#include "providers/keyed/keyed_answer.hpp"

#include <gtest/gtest.h>

namespace gw {
namespace {

using nlohmann::json;

// Values of the wrong type are passed over, but the first text or number ends the search even if
// nothing is left of it: "--" gives an empty code and not 1004. Dropping other characters turns
// 2.5 into 25, which is why 404.0 must be written without its fraction; otherwise it would become
// 4040.
TEST(AnswerCode, FirstUsableCandidateReducedToIdentifierCharacters) {
    const struct {
        const char* name;
        json answer;
        const char* code;
    } cases[] = {
        {"error code text", {{"error", {{"code", "rate-limit!"}}}}, "ratelimit"},
        {"error type when the code is missing or not a text or number",
         {{"error", {{"code", nullptr}, {"type", "invalid_request"}}}},
         "invalid_request"},
        {"negative top-level code loses its sign", {{"code", -7}}, "7"},
        {"floating-point code in its shortest form", {{"code", 2.5}}, "25"},
        {"integral floating-point code without a fraction", {{"code", 404.0}}, "404"},
        {"large unsigned code in full",
         {{"code", std::uint64_t{18446744073709551615u}}},
         "18446744073709551615"},
        {"status code of the base response", {{"base_resp", {{"status_code", 1004}}}}, "1004"},
        {"a first candidate that reduces to nothing ends the search",
         {{"error", {{"code", "--"}}}, {"base_resp", {{"status_code", 1004}}}},
         ""},
        {"cut to 40 characters",
         {{"code", std::string(50, 'x')}},
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"booleans and objects are skipped", {{"code", true}, {"error", "flat text"}}, ""},
        {"not an object", json::array({1, 2}), ""},
        {"null body", nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer_code(c.answer), c.code) << c.name;
}

TEST(KeyedStatusError, RejectionHttpErrorOrNothing) {
    const json body = {{"error", {{"code", "rate-limit!"}}}};
    // For 401 and 403 the code in the body is left out and the name keeps its spelling; the HTTP
    // error below uses it in lower case.
    EXPECT_EQ(keyed_status_error("OpenRouter", {.body = body, .status = 401}),
              "OpenRouter key not accepted");
    EXPECT_EQ(keyed_status_error("OpenRouter", {.body = body, .status = 403}),
              "OpenRouter key not accepted");
    EXPECT_EQ(keyed_status_error("OpenRouter", {.body = body, .status = 429}),
              "openrouter: HTTP 429 ratelimit");
    // An empty code leaves no trailing blank.
    EXPECT_EQ(keyed_status_error("MiniMax", {.body = nullptr, .status = 500}), "minimax: HTTP 500");
    // The status alone decides: an error object in a 200 answer is not reported here.
    EXPECT_EQ(keyed_status_error("MiniMax", {.body = body, .status = 200}), std::nullopt);
}

TEST(KeyedUnexpectedAnswer, NamesTheProviderAndTheAnswersShape) {
    // Field names come out sorted, and the nested object a adds its own list after the slash.
    EXPECT_EQ(keyed_unexpected_answer("DeepSeek", {{"b", 1}, {"a", {{"y", 1}, {"x", 2}}}}),
              "deepseek: unexpected answer, fields a,b / a: x,y");
    // A body that is a plain text has no fields.
    EXPECT_EQ(keyed_unexpected_answer("Kimi", "<html>"), "kimi: unexpected answer, fields none");
}

TEST(NonzeroCode, SignedIntegersOtherThanZeroOnly) {
    EXPECT_EQ(nonzero_code(json(-3)), -3);
    EXPECT_EQ(nonzero_code(json(1004)), 1004);
    // The largest signed 64-bit value still fits; one more gives nothing instead of wrapping to a
    // negative code.
    EXPECT_EQ(nonzero_code(json(std::uint64_t{9223372036854775807u})), 9223372036854775807);
    EXPECT_EQ(nonzero_code(json(std::uint64_t{9223372036854775808u})), std::nullopt);
    EXPECT_EQ(nonzero_code(json(0)), std::nullopt);
    // A floating-point number is refused even when it is whole.
    EXPECT_EQ(nonzero_code(json(3.0)), std::nullopt);
    EXPECT_EQ(nonzero_code(json("3")), std::nullopt);
    EXPECT_EQ(nonzero_code(json(nullptr)), std::nullopt);
}

}  // namespace
}  // namespace gw
