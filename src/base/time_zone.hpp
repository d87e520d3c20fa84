#pragma once

namespace date {
class time_zone;
}

namespace gw {

// The user's time zone from the system's time-zone database: the zone TZ names when it is set
// to a known zone name (a leading ":" is ignored), else the system's zone, else UTC.
const date::time_zone& local_time_zone();

}  // namespace gw
