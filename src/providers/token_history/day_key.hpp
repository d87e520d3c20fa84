#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace gw {

// The calendar day a log line's timestamp belongs to: an RFC 3339 date and time is moved into
// `zone` and written "%Y-%m-%d"; any other text of at least ten bytes gives its first ten bytes
// as they are, unless they end inside a character; a shorter text gives none.
std::optional<std::string> day_key(std::string_view timestamp, const date::time_zone& zone);

}  // namespace gw
