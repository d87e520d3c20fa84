#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>

namespace date {
class time_zone;
struct local_t;
struct local_info;
struct sys_info;
}  // namespace date

namespace gw {

class TimeZoneRule;

// A time zone: one of the system's time-zone database, or a rule TZ writes in its POSIX form.
// Answers what the database's zones answer, for the uses the program has.
class TimeZone {
  public:
    using LocalSeconds = std::chrono::time_point<date::local_t, std::chrono::seconds>;

    // A zone of the database, wherever one is given.
    TimeZone(const date::time_zone& zone);
    explicit TimeZone(const TimeZoneRule& rule);

    date::sys_info get_info(std::chrono::sys_seconds instant) const;
    // How a local time maps to instants: once, not at all (the clocks skip it) or twice.
    date::local_info get_info(LocalSeconds local) const;

    template <class Duration>
    std::chrono::time_point<date::local_t, std::common_type_t<Duration, std::chrono::seconds>>
    to_local(std::chrono::sys_time<Duration> instant) const {
        using Local = std::chrono::time_point<date::local_t,
                                              std::common_type_t<Duration, std::chrono::seconds>>;
        return Local{instant.time_since_epoch() +
                     offset_at(std::chrono::floor<std::chrono::seconds>(instant))};
    }

    // The database's name of the zone, or the rule as written.
    std::string name() const;

  private:
    std::chrono::seconds offset_at(std::chrono::sys_seconds instant) const;

    const date::time_zone* database_zone_ = nullptr;
    std::shared_ptr<const TimeZoneRule> rule_;
};

// The user's time zone as the C library finds it: the zone TZ names (a leading ":" is ignored),
// or the rule TZ writes in its POSIX form ("IST-5:30"); else the system's zone, else UTC.
TimeZone local_time_zone();

}  // namespace gw
