#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace gw {

// The JSON-RPC answers of the Codex app-server, one message per line.

// The id and the message of `line` when it is an answer: a JSON object whose `id` is a
// non-negative JSON integer (1.0 or "1" are not). Banners, notifications and lines that are not
// JSON or are out of bounds give nothing.
std::optional<std::pair<std::uint64_t, nlohmann::json>> codex_answer_parse(std::string_view line);

// The rate-limit answer's `result` as it stands (null when it has none), or the text of its
// `error`: "codex: " and the error's message, "codex: error" when it has no message.
std::variant<nlohmann::json, std::string> codex_rate_limits_of(nlohmann::json answer);

// The signed-in account of the account answer, each field kept only when it looks like one.
struct CodexAccount {
    std::optional<std::string> email;
    std::optional<std::string> plan;
};
CodexAccount codex_account_of(const nlohmann::json& answer);

}  // namespace gw
