/*
 * Builds the request lines sent to the CLI, picks the matching answer out of the lines it writes
 * back, and turns an answer's error into a short text. It does no input or output and keeps no
 * state: the caller chooses the id, writes the line, and offers each received line to
 * `grok_answer_to` with that same id.
 */
#include "providers/grok/grok_rpc.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"
#include "base/unicode.hpp"
#include "core/config.hpp"
#include "providers/grok/grok_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr std::size_t kMessageChars = 120;

// Must stay in lower case, since they are searched for in lower-cased text.
constexpr std::array<std::string_view, 5> kSignInPhrases = {
    "authentication required", "grok login", "not authenticated", "unauthorized", "not logged in"};

json request_params(std::string_view method) {
    if (method != "initialize") return json::object();
    return {{"clientCapabilities", json::object()},
            {"clientInfo", {{"name", "gaugewatch"}, {"version", config::app_version()}}},
            {"protocolVersion", 1}};
}

// The JSON parser stores non-negative integers as unsigned, so the signed branch mostly sees
// negative ids. The sign is checked before the cast, which would turn -1 into
// 18446744073709551615. A fraction such as 1.0 is refused.
bool is_request_id(const json& id, std::uint64_t wanted) {
    if (id.is_number_unsigned()) return id.get<std::uint64_t>() == wanted;
    if (!id.is_number_integer()) return false;
    const auto value = id.get<std::int64_t>();
    return value >= 0 && static_cast<std::uint64_t>(value) == wanted;
}

}  // namespace

std::variant<GrokRequestLine, std::string> grok_request_line(std::uint64_t id,
                                                             std::string_view method) {
    if (method != "initialize" && method != config::grok_billing_method())
        return "grok: method " + std::string(method) + " is not allowed";
    const json request = {
        {"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", request_params(method)}};
    // `dump` without an indent escapes line feeds inside texts, so the one added here is the only
    // one and ends the message.
    return GrokRequestLine{request.dump() + "\n"};
}

std::optional<json> grok_answer_to(std::string_view line, std::uint64_t id) {
    json message = parse_json(line);
    // A message with a `method` is the CLI's own request or notification; its id may equal ours by
    // chance, so it is dropped before ids are compared.
    if (message.is_discarded() || !message.is_object() || message.contains("method"))
        return std::nullopt;
    const auto found = message.find("id");
    if (found == message.end() || !is_request_id(*found, id)) return std::nullopt;
    return message;
}

std::string grok_error_text(const json& error) {
    // Sign-in phrases are looked for before the code, so they win even over -32601. `data` may be
    // an object; its JSON text is searched then.
    const std::string said =
        unicode_lower(json_text_field(error, "message") + " " + json_text_field(error, "data"));
    for (const std::string_view phrase : kSignInPhrases)
        if (said.find(phrase) != std::string::npos) return "grok: not signed in";

    if (error.is_object()) {
        // Unsigned values count as integers too, and a huge one could wrap to -32601 when read as
        // signed, hence the extra test.
        const auto code = error.find("code");
        if (code != error.end() && code->is_number_integer() && !code->is_number_unsigned() &&
            code->get<std::int64_t>() == -32601)
            return "grok: format changed, method not found";
    }

    std::string message = visible_prefix(json_text_field(error, "message"), kMessageChars);
    if (trim_white_space(message).empty()) message = "error";
    return "grok: " + message;
}

}  // namespace gw
