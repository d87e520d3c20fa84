#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/windows_model.hpp"

namespace gw {

// The first display whose logical frame holds the physical `point` divided by that display's
// scale factor, with that logical point; none when no display holds it.
struct MonitorPoint {
    Monitor monitor;
    Point logical;
};
std::optional<MonitorPoint> monitor_at_point(const std::vector<Monitor>& monitors, Point point);

// Whether a window's top-left corner may be put back at `point`: with no display known any
// place will do, else some display must hold it clear of its last 40 points at the right and
// its last 20 at the bottom.
bool restorable_on(const std::vector<Monitor>& monitors, Point point);

// A top-left corner saved by the popover (panel-position.json) or the strip
// (strip-position.json): {"lx":..,"ly":..} in logical points, or the older {"x":..,"y":..} in
// physical pixels of the display that holds it. None when the file is missing or damaged, or
// when the place lies on no display any more.
std::optional<Point> read_saved_position(const std::filesystem::path& file,
                                         const std::vector<Monitor>& monitors);

// Replaces the file with {"lx":x,"ly":y} (a coordinate that is not finite is written as null);
// a failed write changes nothing and is not reported.
void write_saved_position(const std::filesystem::path& file, Point logical);

// The popover's saved place, read against the displays the shell knows now.
std::filesystem::path panel_position_file();
std::optional<Point> panel_position_load();

}  // namespace gw
