/*
 * Takes apart the lines the Codex app-server sends. A line is first parsed into an id and its
 * message; the caller matches the id to its request and passes the message to the function for
 * that answer.
 */
#include "providers/codex/codex_rpc.hpp"

#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"
#include "providers/cli/identity_fields.hpp"

namespace gw {

namespace {

using nlohmann::json;

std::string error_answer_text(const json& error) {
    if (error.is_object()) {
        const auto message = error.find("message");
        if (message != error.end() && message->is_string())
            return "codex: " + message->get<std::string>();
    }
    return "codex: error";
}

}  // namespace

std::optional<std::pair<std::uint64_t, json>> codex_answer_parse(std::string_view line) {
    json message = parse_json(line);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) return std::nullopt;
    // Braces evaluate from left to right, so the id is read before the message that the iterator
    // points into is moved away.
    if (id->is_number_unsigned()) return std::pair{id->get<std::uint64_t>(), std::move(message)};
    const auto value = id->get<std::int64_t>();
    // -1 is turned away here, while a signed zero passes as id 0.
    if (value < 0) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(value), std::move(message)};
}

std::variant<json, std::string> codex_rate_limits_of(json answer) {
    // An "error" member of whatever type wins over a "result" beside it.
    if (const auto error = answer.find("error"); error != answer.end())
        return error_answer_text(*error);
    const auto result = answer.find("result");
    return result == answer.end() ? json(nullptr) : std::move(*result);
}

CodexAccount codex_account_of(const json& answer) {
    const json::json_pointer pointer("/result/account");
    // Checked first because at() throws when the path is missing.
    if (!answer.contains(pointer) || !answer.at(pointer).is_object()) return {};
    const json& account = answer.at(pointer);
    return {reported_email(account, "email"), reported_plan(account, "planType")};
}

}  // namespace gw
