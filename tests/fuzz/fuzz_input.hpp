#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gw::fuzz {

// Repeated texts stop growing here: past every parser's own size limit, a larger text reaches
// nothing new and only slows the search.
inline constexpr std::size_t kMaxRepeatedBytes = 32 << 20;

// The input as text. An input of the form "*N*rest" (N a decimal count from 1 to 99999) stands for
// `rest` repeated N times (as often as fits in `max_repeated`), so that small corpus files and
// short mutations still reach the huge and deeply nested texts every parser must refuse.
inline std::string input_text(const std::uint8_t* data, std::size_t size,
                              std::size_t max_repeated = kMaxRepeatedBytes) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (!raw.starts_with('*')) return std::string(raw);
    const auto close = raw.find('*', 1);
    unsigned count = 0;
    const auto digits = raw.substr(1, close == std::string_view::npos ? 0 : close - 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        count == 0 || count > 99'999)
        return std::string(raw);
    const std::string_view rest = raw.substr(close + 1);
    if (rest.size() * count > max_repeated) count = max_repeated / rest.size();
    std::string text;
    text.reserve(rest.size() * count);
    for (unsigned i = 0; i < count; ++i)
        text += rest;
    return text;
}

// The first byte picks one of `choices` parsers; the rest is that parser's input.
struct Choice {
    std::size_t which;
    std::string text;
};

inline Choice choice_of(const std::uint8_t* data, std::size_t size, std::size_t choices) {
    if (size == 0) return {0, {}};
    return {data[0] % choices, input_text(data + 1, size - 1)};
}

}  // namespace gw::fuzz
