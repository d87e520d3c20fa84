#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time_zone.hpp"

namespace gw {

// The calendar day a log line's timestamp belongs to: an RFC 3339 date and time is moved into
// `zone` and written "%Y-%m-%d"; any other text of at least ten bytes gives its first ten bytes
// as they are, unless they end inside a character; a shorter text gives none.
std::optional<std::string> day_key(std::string_view timestamp, const TimeZone& zone);

// `day_key` for many timestamps of one zone: the zone's offset is looked up once for the span of
// time over which it holds, not again for every line of a log.
class DayKeys {
  public:
    explicit DayKeys(const TimeZone& zone) : zone_(zone) {}

    std::optional<std::string> operator()(std::string_view timestamp);

  private:
    std::string local_date(std::int64_t epoch_ms);

    TimeZone zone_;
    // The zone's offset from UTC holds from `span_begin_ms_` up to, not including, `span_end_ms_`.
    std::int64_t span_begin_ms_ = 0;
    std::int64_t span_end_ms_ = 0;
    std::int64_t offset_ms_ = 0;
};

}  // namespace gw
