#include "providers/token_history/token_line.hpp"

#include <simdjson.h>

#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

#include "providers/token_history/log_lines.hpp"

namespace gw {

namespace {

using nlohmann::json;
namespace dom = simdjson::dom;

static_assert(simdjson::SIMDJSON_PADDING <= kLinePadding,
              "log lines must carry the parser's padding");

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The same few questions asked of either parser's values. A repeated key counts with its last
// value, as a parser that builds the whole object would keep it.

std::optional<dom::element> member(const dom::element& value, std::string_view key) {
    dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    std::optional<dom::element> found;
    for (const dom::key_value_pair field : object) {
        if (field.key == key) found = field.value;
    }
    return found;
}

std::optional<std::string_view> text(const std::optional<dom::element>& value) {
    std::string_view result;
    if (!value || value->get_string().get(result) != simdjson::SUCCESS) return std::nullopt;
    return result;
}

// A token count as the logs write it: a JSON integer from 0 to 2^64-1; anything else is 0.
std::uint64_t count(const std::optional<dom::element>& value) {
    if (!value) return 0;
    if (value->is_uint64()) return value->get_uint64().value_unsafe();
    return 0;
}

const json* member(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::optional<std::string_view> text(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get_ref<const std::string&>();
}

std::uint64_t count(const json* value) {
    if (value == nullptr) return 0;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return 0;
}

// The members of a parsed line, through either parser's values.
template <class Value>
std::optional<TokenLine> decode(TokenLogTool tool, const Value& root) {
    TokenLine line;
    line.timestamp = text(member(root, "timestamp"));
    if (tool == TokenLogTool::codex) {
        const auto payload = member(root, "payload");
        const auto info = payload ? member(*payload, "info") : decltype(payload){};
        const auto last = info ? member(*info, "last_token_usage") : decltype(info){};
        line.tokens = count(last ? member(*last, "total_tokens") : decltype(last){});
        return line;
    }
    const auto message = member(root, "message");
    const auto usage = message ? member(*message, "usage") : decltype(message){};
    if (!usage) return std::nullopt;
    line.message_id = text(member(*message, "id")).value_or("");
    for (const char* key : {"input_tokens", "output_tokens", "cache_creation_input_tokens"})
        line.tokens = saturating_add(line.tokens, count(member(*usage, key)));
    return line;
}

}  // namespace

struct TokenLineReader::Parsers {
    dom::parser fast;
    // Integers beyond 64 bits and nesting deeper than 1024 stop the fast parser but not the
    // format: such a line is read again with a parser that takes them (a huge number then
    // counts as 0, like any other value that is not a token count).
    json fallback;
};

TokenLineReader::TokenLineReader(TokenLogTool tool)
    : tool_(tool), parsers_(std::make_unique<Parsers>()) {}

TokenLineReader::~TokenLineReader() = default;

std::optional<TokenLine> TokenLineReader::read(std::string_view line) {
    dom::element root;
    const simdjson::error_code error =
        parsers_->fast.parse(line.data(), line.size(), false).get(root);
    if (error == simdjson::SUCCESS) return decode(tool_, root);
    if (error != simdjson::NUMBER_ERROR && error != simdjson::DEPTH_ERROR) return std::nullopt;
    parsers_->fallback = json::parse(line.begin(), line.end(), nullptr, false);
    if (parsers_->fallback.is_discarded()) return std::nullopt;
    return decode(tool_, parsers_->fallback);
}

}  // namespace gw
