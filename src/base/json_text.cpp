#include "base/json_text.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace gw {

namespace {

template <typename Json>
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// How many bytes a byte takes inside a JSON string beyond itself: 0 for one that stands as it is,
// 1 for a two-character escape, 5 for \u00XX.
constexpr std::array<unsigned char, 256> kEscapeExtra = [] {
    std::array<unsigned char, 256> extra{};
    for (unsigned c = 0; c < 0x20; ++c)
        extra[c] = 5;
    for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'})
        extra[c] = 1;
    return extra;
}();

void append_escape(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    switch (byte) {
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    out += "\\u00";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view utf8) {
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (kEscapeExtra[byte] == 0) continue;
        out.append(utf8.substr(plain_from, i - plain_from));
        append_escape(out, byte);
        plain_from = i + 1;
    }
    out.append(utf8.substr(plain_from));
}

std::size_t json_escaped_size(std::string_view utf8) {
    std::size_t size = utf8.size();
    for (const char c : utf8)
        size += kEscapeExtra[static_cast<unsigned char>(c)];
    return size;
}

std::string json_text(const nlohmann::json& value) {
    return compact(value);
}

std::string json_text(const nlohmann::ordered_json& value) {
    return compact(value);
}

std::optional<nlohmann::json> json_parse_strict(std::string_view text, std::size_t max_depth) {
    using nlohmann::json;
    std::vector<std::set<std::string>> open_objects;
    bool refused = false;
    json parsed = json::parse(
        text,
        [&](int depth, json::parse_event_t event, json& value) {
            if (event == json::parse_event_t::object_start) open_objects.emplace_back();
            if (event == json::parse_event_t::object_end) open_objects.pop_back();
            if ((event == json::parse_event_t::object_start ||
                 event == json::parse_event_t::array_start) &&
                static_cast<std::size_t>(depth) >= max_depth)
                refused = true;
            if (event == json::parse_event_t::key &&
                !open_objects.back().insert(value.get<std::string>()).second)
                refused = true;
            return true;
        },
        false);
    if (parsed.is_discarded() || refused) return std::nullopt;
    return parsed;
}

}  // namespace gw
