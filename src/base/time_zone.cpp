/*
 * Finds the user's time zone and answers questions about it from one of two sources, a database
 * zone or a parsed rule. A TimeZone holds exactly one of them, and each query goes to the rule
 * when there is one, else to the database.
 */
#include "base/time_zone.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/time_zone_rule.hpp"

namespace gw {

namespace {

// Turns the exception for an unknown name into null, so the caller can go on to try the text as a
// rule.
const date::time_zone* database_zone(std::string_view name) {
    try {
        return date::locate_zone(name);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

std::optional<TimeZone> zone_of_tz() {
    const char* variable = std::getenv("TZ");
    if (variable == nullptr) return std::nullopt;
    std::string_view text = variable;
    if (text.starts_with(':')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // The database comes first: "EST5EDT" also reads as a rule, but a zone of that name wins.
    if (const auto* zone = database_zone(text)) return TimeZone(*zone);
    if (const auto rule = TimeZoneRule::parse(text)) return TimeZone(*rule);
    return std::nullopt;
}

}  // namespace

// Keeps only the address, so the zone must outlive this object and its copies.
TimeZone::TimeZone(const date::time_zone& zone) : database_zone_(&zone) {}

// Copies of this TimeZone share the one immutable rule.
TimeZone::TimeZone(const TimeZoneRule& rule) : rule_(std::make_shared<const TimeZoneRule>(rule)) {}

date::sys_info TimeZone::get_info(std::chrono::sys_seconds instant) const {
    return rule_ ? rule_->info_at(instant) : database_zone_->get_info(instant);
}

date::local_info TimeZone::get_info(LocalSeconds local) const {
    return rule_ ? rule_->info_at(local) : database_zone_->get_info(local);
}

std::string TimeZone::name() const {
    return rule_ ? rule_->text() : database_zone_->name();
}

std::chrono::seconds TimeZone::offset_at(std::chrono::sys_seconds instant) const {
    return get_info(instant).offset;
}

TimeZone local_time_zone() {
    // TZ unset, empty, just ":" or readable in neither way falls through to the system's zone.
    if (auto zone = zone_of_tz()) return *zone;
    try {
        return *date::current_zone();
    } catch (const std::runtime_error&) {
        return *date::locate_zone("UTC");
    }
}

}  // namespace gw
