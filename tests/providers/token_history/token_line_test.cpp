#include "providers/token_history/token_line.hpp"

#include <gtest/gtest.h>

#include <string>

#include "providers/token_history/log_lines.hpp"

namespace gw {
namespace {

struct Case {
    TokenLogTool tool;
    std::string line;
    bool read;  // false: the line gives nothing
    std::optional<std::string> timestamp = std::nullopt;
    std::string message_id = "";
    std::uint64_t tokens = 0;
};

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(TokenLineReader, TakesTheMembersThatCountFromWholeJsonLines) {
    constexpr auto claude = TokenLogTool::claude_code;
    constexpr auto codex = TokenLogTool::codex;
    const Case cases[] = {
        {claude,
         R"({"timestamp":"t","message":{"id":"m1","usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":4,"cache_read_input_tokens":8}}})",
         true, "t", "m1", 7},
        // A repeated key counts with its last value.
        {claude,
         R"({"timestamp":"a","timestamp":"b","message":{"usage":{"input_tokens":1,"input_tokens":5}}})",
         true, "b", "", 5},
        // A number beyond 64 bits is not a count, but the rest of its line still is.
        {claude,
         R"({"timestamp":"t","message":{"usage":{"input_tokens":99999999999999999999,"output_tokens":4}}})",
         true, "t", "", 4},
        // Nesting deeper than the fast parser goes is still JSON.
        {claude,
         R"({"timestamp":"t","message":{"usage":{"output_tokens":3}},"x":)" + nested(1100) + "}",
         true, "t", "", 3},
        {claude, R"({"timestamp":"t","message":{"usage":{"output_tokens":3}},"x":)" + nested(1100),
         false},
        {claude, R"({"timestamp":"t","message":{"id":7,"usage":null}})", true, "t", "", 0},
        {claude, R"({"timestamp":7,"message":{"id":"m","usage":{}}})", true, std::nullopt, "m", 0},
        {claude, R"({"timestamp":"t","message":{"id":"m"},"usage":{"input_tokens":1}})", false},
        {claude, R"(["usage"])", false},
        // Not JSON: cut short, something after the value, a raw control character or a byte
        // that is not UTF-8 inside a string, a number too large for any parser.
        {claude, R"({"timestamp":"t","message":{"usage":{"input_tokens":1}})", false},
        {claude, R"({"timestamp":"t","message":{"usage":{}}} x)", false},
        {claude, "{\"timestamp\":\"t\x01\",\"message\":{\"usage\":{}}}", false},
        {claude, "{\"timestamp\":\"t\xff\",\"message\":{\"usage\":{}}}", false},
        {claude, R"({"timestamp":"t","message":{"usage":{"input_tokens":1e400}}})", false},
        {codex,
         R"({"timestamp":"t","payload":{"type":"token_count","info":{"last_token_usage":{"total_tokens":18446744073709551615}}}})",
         true, "t", "", 18'446'744'073'709'551'615u},
        {codex, R"({"timestamp":"t","payload":{"type":"token_count","info":null}})", true, "t", "",
         0},
        {codex, R"("token_count")", true},
    };
    for (const Case& c : cases) {
        // The padding that log lines carry, filled with what a parser must not take for data.
        const std::string buffer = c.line + std::string(kLinePadding, '}');
        TokenLineReader reader(c.tool);
        const std::optional<TokenLine> line =
            reader.read(std::string_view(buffer).substr(0, c.line.size()));
        ASSERT_EQ(line.has_value(), c.read) << c.line;
        if (!line) continue;
        EXPECT_EQ(line->timestamp, c.timestamp) << c.line;
        EXPECT_EQ(line->message_id, c.message_id) << c.line;
        EXPECT_EQ(line->tokens, c.tokens) << c.line;
    }
}

}  // namespace
}  // namespace gw
