#pragma once

#include <stop_token>

#include "base/clock.hpp"

namespace gw {

// Sleeps on `clock` until its monotonic `deadline`, or less when `stop` is requested meanwhile;
// answers whether the deadline was reached (false: stop was requested). For the long-lived loops.
bool sleep_until_unless_stopped(const Clock& clock, Instant deadline, const std::stop_token& stop);

}  // namespace gw
