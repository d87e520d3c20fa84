#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace gw {

// The tools whose local session logs tell how many tokens they used.
enum class TokenLogTool { claude_code, codex };

// What one log line tells: its top-level "timestamp" when that is a string, the Claude Code
// message id ("" when missing, empty or not a string) and the tokens it counts.
struct TokenLine {
    std::optional<std::string_view> timestamp;
    std::string_view message_id;
    std::uint64_t tokens = 0;
};

// Decodes log lines of one tool, taking from each only the members that count. A line is read
// as one JSON value in full (a line that is not valid JSON gives nothing), but no tree of it is
// built beyond what the parser needs. Not shared between threads: each scan thread has its own.
class TokenLineReader {
  public:
    explicit TokenLineReader(TokenLogTool tool);
    ~TokenLineReader();
    TokenLineReader(const TokenLineReader&) = delete;
    TokenLineReader& operator=(const TokenLineReader&) = delete;

    // The line's members, or none when it is not JSON or, for Claude Code, has no
    // "/message/usage". `line` must be followed by 64 readable bytes; the views answered stay
    // valid until the next call.
    std::optional<TokenLine> read(std::string_view line);

  private:
    struct Parsers;
    TokenLogTool tool_;
    std::unique_ptr<Parsers> parsers_;
};

}  // namespace gw
