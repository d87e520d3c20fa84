/*
 * Pins both directions of the line-based JSON-RPC talk with the Grok CLI. Requests are compared
 * byte for byte, because grok_request_line gives either a finished line or a refusal text.
 * Received lines go through grok_answer_to, which yields the parsed object when it answers the
 * awaited id. The error member of such an answer is what grok_error_text turns into a short
 * user-facing text.
 */
#include "providers/grok/grok_rpc.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gw {
namespace {

using nlohmann::json;

// Flattens the two outcomes into one string, so a refusal can be compared like a sent line; the
// "error: " prefix keeps the two apart.
std::string line_of(std::uint64_t id, std::string_view method) {
    const auto line = grok_request_line(id, method);
    if (const auto* error = std::get_if<std::string>(&line)) return "error: " + *error;
    return std::get<GrokRequestLine>(line).bytes;
}

TEST(GrokRequestLine, SendsOnlyInitializeAndTheBillingRequest) {
    EXPECT_EQ(line_of(1, "initialize"),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{},)"
              R"("clientInfo":{"name":"gaugewatch","version":"1.0.37"},"protocolVersion":1}})"
              "\n");
    EXPECT_EQ(line_of(2, "_x.ai/billing"),
              R"({"id":2,"jsonrpc":"2.0","method":"_x.ai/billing","params":{}})"
              "\n");
    EXPECT_EQ(line_of(3, "session/prompt"), "error: grok: method session/prompt is not allowed");
    // The method name must match as a whole; an allowed name with something appended is refused.
    EXPECT_EQ(line_of(3, "_x.ai/billing2"), "error: grok: method _x.ai/billing2 is not allowed");
}

// An answer is a complete JSON object whose id is the integer awaited and which has no method.
// Text "1" and floating 1.0 are therefore refused, while blanks around the object and a missing
// result are accepted.
TEST(GrokAnswerTo, TakesOnlyTheAnswerWithTheAwaitedId) {
    const struct {
        const char* line;
        bool answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", true},
        {R"({"id":1})", true},
        {R"(  {"id":1,"error":{"code":-1}}  )", true},
        {R"({"jsonrpc":"2.0","id":2,"result":{}})", false},
        {R"({"jsonrpc":"2.0","id":"1","result":{}})", false},
        {R"({"jsonrpc":"2.0","id":1.0,"result":{}})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"session/update","params":{}})", false},
        {R"({"jsonrpc":"2.0","method":"notifications/log"})", false},
        {R"([{"id":1}])", false},
        {R"({"id":1,"result":{})", false},
        {"Grok CLI 0.9.1", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grok_answer_to(c.line, 1).has_value(), c.answer) << c.line;
    EXPECT_EQ(grok_answer_to(R"({"id":2,"result":7})", 2).value()["result"], 7);
    // The sign counts: -2 is not the answer to 2.
    EXPECT_FALSE(grok_answer_to(R"({"id":-2})", 2).has_value());
}

TEST(GrokErrorText, SortsErrorAnswersIntoTheirTexts) {
    // 200 visible characters around a line break. The break is dropped before counting and the
    // text ends after 120 characters, hence 100 times a and 20 times b in the last case.
    const std::string long_message = std::string(100, 'a') + "\n" + std::string(99, 'b');
    const struct {
        json error;
        std::string text;
    } cases[] = {
        {{{"code", -32603}, {"message", "AUTHENTICATION Required"}}, "grok: not signed in"},
        {{{"message", "Please run `grok login`"}}, "grok: not signed in"},
        {{{"message", "Not Logged In"}}, "grok: not signed in"},
        {{{"code", 401}, {"message", "failed"}, {"data", {{"status", "Unauthorized"}}}},
         "grok: not signed in"},
        // Sign-in wins over the missing method.
        {{{"code", -32601}, {"message", "not authenticated"}}, "grok: not signed in"},
        {{{"code", -32601}, {"message", "Method not found"}},
         "grok: format changed, method not found"},
        {{{"code", -32601}}, "grok: format changed, method not found"},
        {{{"code", -32601.0}, {"message", "nope"}}, "grok: nope"},
        {{{"code", -32000}}, "grok: error"},
        {{{"code", -32000}, {"message", " \t "}}, "grok: error"},
        {{{"message", " spaced "}}, "grok:  spaced "},
        {{{"message", 42}}, "grok: 42"},
        {json("boom"), "grok: error"},
        {{{"message", long_message}}, "grok: " + std::string(100, 'a') + std::string(20, 'b')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grok_error_text(c.error), c.text) << c.error.dump();
}

}  // namespace
}  // namespace gw
