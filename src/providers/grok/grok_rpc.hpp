#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace gw {

// The JSON-RPC 2.0 lines of the Grok CLI's agent mode, one message per line.

// A request line ready to write, its line feed included.
struct GrokRequestLine {
    std::string bytes;
};

// The request with `id` for `method`: a compact object with its members in name order and empty
// params, except for "initialize", which names this client. Only "initialize" and the billing
// method may be sent; any other gives "grok: method {} is not allowed".
std::variant<GrokRequestLine, std::string> grok_request_line(std::uint64_t id,
                                                             std::string_view method);

// The message of `line` when it is the answer to request `id`: a JSON object without a
// `method` whose `id` is that non-negative integer. Banners, notifications, the CLI's own
// requests, other answers and ids written as texts or fractions give nothing.
std::optional<nlohmann::json> grok_answer_to(std::string_view line, std::uint64_t id);

// The error text of an answer's `error`: "grok: not signed in" for a sign-in message or data,
// "grok: format changed, method not found" for code -32601, else "grok: " and the message
// without control characters, at most 120 characters ("error" when it is blank).
std::string grok_error_text(const nlohmann::json& error);

}  // namespace gw
