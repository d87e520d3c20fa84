#include "base/time_zone.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace gw {

namespace {

const date::time_zone* zone_named_by_tz() {
    const char* variable = std::getenv("TZ");
    if (variable == nullptr) return nullptr;
    std::string_view name = variable;
    if (name.starts_with(':')) name.remove_prefix(1);
    if (name.empty()) return nullptr;
    try {
        return date::locate_zone(name);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

}  // namespace

const date::time_zone& local_time_zone() {
    if (const auto* zone = zone_named_by_tz()) return *zone;
    try {
        return *date::current_zone();
    } catch (const std::runtime_error&) {
        return *date::locate_zone("UTC");
    }
}

}  // namespace gw
