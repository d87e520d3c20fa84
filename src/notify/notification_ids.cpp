/*
 * Turns the caller's clock reading into an identifier under a lock, so concurrent calls cannot
 * take the same millisecond.
 */
#include "notify/notification_ids.hpp"

#include <algorithm>

namespace gw {

std::string NotificationIds::next(std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    // After 1000, a call at 990 gives 1001. At the maximum the value stays, since adding 1 would
    // overflow.
    last_ms_ = last_ms_ == std::numeric_limits<std::int64_t>::max()
                   ? last_ms_
                   : std::max(now_ms, last_ms_ + 1);
    return "gaugewatch-" + std::to_string(last_ms_);
}

}  // namespace gw
