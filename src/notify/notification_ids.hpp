#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

namespace gw {

// Identifiers of the notifications of one run: "gaugewatch-" and the time in milliseconds. A
// millisecond already used takes the next free one, so two notifications in one millisecond (or
// after the wall clock stepped back) never share an identifier.
class NotificationIds {
  public:
    std::string next(std::int64_t now_ms);

  private:
    std::mutex mutex_;
    std::int64_t last_ms_ = std::numeric_limits<std::int64_t>::min();
};

}  // namespace gw
