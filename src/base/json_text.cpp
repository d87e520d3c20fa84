#include "base/json_text.hpp"

#include <array>
#include <nlohmann/json.hpp>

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

// Writes the escape of a byte that needs one at `into`; answers the byte after it.
char* put_escape(char* into, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    *into++ = '\\';
    switch (byte) {
        case '\b':
            *into++ = 'b';
            return into;
        case '\f':
            *into++ = 'f';
            return into;
        case '\n':
            *into++ = 'n';
            return into;
        case '\r':
            *into++ = 'r';
            return into;
        case '\t':
            *into++ = 't';
            return into;
        case '"':
        case '\\':
            *into++ = static_cast<char>(byte);
            return into;
        default:
            break;
    }
    for (const char c : {'u', '0', '0', kDigits[byte >> 4], kDigits[byte & 0xf]})
        *into++ = c;
    return into;
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view utf8) {
    // Sized once and filled in place: a history line has six quotes to escape, and appending
    // each plain run and escape on its own costs more than the bytes themselves.
    const std::size_t from = out.size();
    out.resize(from + json_escaped_size(utf8));
    char* into = out.data() + from;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (kEscapeExtra[byte] == 0) {
            *into++ = c;
        } else {
            into = put_escape(into, byte);
        }
    }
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

}  // namespace gw
