#include "providers/token_history/day_key.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdint>

#include "base/time_text.hpp"

namespace gw {

namespace {

constexpr std::size_t kDateBytes = 10;

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string local_date(double epoch_ms, const date::time_zone& zone) {
    const date::sys_time<std::chrono::milliseconds> instant{
        std::chrono::milliseconds{static_cast<std::int64_t>(epoch_ms)}};
    return date::format("%Y-%m-%d", date::floor<date::days>(zone.to_local(instant)));
}

}  // namespace

std::optional<std::string> day_key(std::string_view timestamp, const date::time_zone& zone) {
    if (const auto ms = rfc3339_ms(timestamp)) return local_date(*ms, zone);
    if (timestamp.size() < kDateBytes) return std::nullopt;
    if (timestamp.size() > kDateBytes && is_continuation_byte(timestamp[kDateBytes]))
        return std::nullopt;
    return std::string(timestamp.substr(0, kDateBytes));
}

}  // namespace gw
