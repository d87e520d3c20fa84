/*
 * Keeps the popover's place in a small JSON file and gives it back only when it fits the displays
 * present now. Reading goes from the file's text to a candidate point and then through the display
 * check; a missing text or a rejected point gives no position. Logical points are written as lx
 * and ly, while x and y are also read, as physical pixels.
 */
#include "windows/saved_position.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "core/data_files.hpp"
#include "core/paths.hpp"

namespace gw {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

bool has_numbers(const json& value, const char* a, const char* b) {
    return value.contains(a) && value[a].is_number() && value.contains(b) && value[b].is_number();
}

// JSON has no NaN or infinity. The null stored instead fails has_numbers, so such a file gives no
// position.
ordered_json coordinate(double value) {
    return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
}

std::optional<Point> candidate(const json& value, const std::vector<Monitor>& monitors) {
    if (!value.is_object()) return std::nullopt;
    if (has_numbers(value, "lx", "ly"))
        return Point{value["lx"].get<double>(), value["ly"].get<double>()};
    if (has_numbers(value, "x", "y")) {
        const auto found =
            monitor_at_point(monitors, {value["x"].get<double>(), value["y"].get<double>()});
        if (found) return found->logical;
    }
    return std::nullopt;
}

}  // namespace

// Each display is tried with its own scale, and the first match in list order wins. At scale 2,
// the pixel (3000, 200) is tested as (1500, 100).
std::optional<MonitorPoint> monitor_at_point(const std::vector<Monitor>& monitors, Point point) {
    for (const Monitor& monitor : monitors) {
        const Point logical{point.x / monitor.scale, point.y / monitor.scale};
        if (monitor.logical_frame().contains(logical)) return MonitorPoint{monitor, logical};
    }
    return std::nullopt;
}

bool restorable_on(const std::vector<Monitor>& monitors, Point point) {
    // With no displays listed there is nothing to test against, so the point is accepted.
    if (monitors.empty()) return true;
    for (const Monitor& monitor : monitors) {
        const Rect f = monitor.logical_frame();
        // On a 1920 x 1080 display at (0, 0), x may run from -40 to just under 1880 and y from 0
        // to just under 1060, which leaves part of the panel's top within reach.
        if (f.x - 40 <= point.x && point.x < f.x + f.width - 40 && f.y <= point.y &&
            point.y < f.y + f.height - 20)
            return true;
    }
    return false;
}

std::optional<Point> read_saved_position(const std::filesystem::path& file,
                                         const std::vector<Monitor>& monitors) {
    const auto text = load_data_text(file);
    if (!text) return std::nullopt;
    const auto point = candidate(parse_json(*text), monitors);
    if (!point || !restorable_on(monitors, *point)) return std::nullopt;
    return point;
}

void write_saved_position(const std::filesystem::path& file, Point logical) {
    ordered_json value;
    value["lx"] = coordinate(logical.x);
    value["ly"] = coordinate(logical.y);
    if (create_private_dirs(file.parent_path())) return;
    write_file_atomic(file, value.dump());
}

std::filesystem::path panel_position_file() {
    return app_data_dir() / "panel-position.json";
}

// Reads the file and the display list anew on each call, so a place just written or a display just
// removed counts at once.
std::optional<Point> panel_position_load() {
    return read_saved_position(panel_position_file(), windows().monitors());
}

}  // namespace gw
