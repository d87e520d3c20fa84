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

// The escape of a byte inside a JSON string; empty for a byte that stands as it is.
std::string_view escape_of(unsigned char byte) {
    static const auto table = [] {
        std::array<std::string, 128> escapes{};
        static constexpr char kDigits[] = "0123456789abcdef";
        for (unsigned c = 0; c < 0x20; ++c) {
            escapes[c] = std::string("\\u00") + kDigits[c >> 4] + kDigits[c & 0xf];
        }
        escapes['\b'] = "\\b";
        escapes['\f'] = "\\f";
        escapes['\n'] = "\\n";
        escapes['\r'] = "\\r";
        escapes['\t'] = "\\t";
        escapes['"'] = "\\\"";
        escapes['\\'] = "\\\\";
        return escapes;
    }();
    return byte < table.size() ? std::string_view(table[byte]) : std::string_view();
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view utf8) {
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const std::string_view escape = escape_of(static_cast<unsigned char>(utf8[i]));
        if (escape.empty()) continue;
        out.append(utf8.substr(plain_from, i - plain_from)).append(escape);
        plain_from = i + 1;
    }
    out.append(utf8.substr(plain_from));
}

std::size_t json_escaped_size(std::string_view utf8) {
    std::size_t size = utf8.size();
    for (const char c : utf8) {
        const std::string_view escape = escape_of(static_cast<unsigned char>(c));
        if (!escape.empty()) size += escape.size() - 1;
    }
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
