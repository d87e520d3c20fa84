/*
 * Picks a place for the status item on the primary display's menu bar and stores it as a
 * preference, unless the user has chosen one. probe_status_item_place compares the stored
 * preference with the note of the last place written, and only when they agree, or nothing is
 * stored, computes a new position from the window list. model_window_list describes the in-process
 * windows in the same shape that status_item_position reads.
 */
#include "windows/status_item_place.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "core/config.hpp"
#include "core/data_files.hpp"
#include "platform/preferences.hpp"
#include "platform/status_item.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr double kFallbackPosition = 420;
constexpr int kStatusItemLayer = 25;
constexpr int kFloatingLayer = 3;
constexpr std::size_t kItemsToPass = 5;  // the sixth item from the right is the mark
constexpr double kClearOfHousing = 130;

// The whole text must be one finite number, apart from blanks around it: "242\n" gives 242, while
// "242px", "nan" and an overflowing "1e999" give none. The copy is needed because strtod wants a
// terminated string.
std::optional<double> number_in(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    const std::string trimmed(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> number_at(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The left edges of the status items on the menu bar of a display `width` points wide.
std::vector<double> status_item_edges(const json& list, double width) {
    std::vector<double> edges;
    if (!list.is_array()) return edges;
    for (const json& window : list) {
        if (!window.is_object()) continue;
        const auto layer = number_at(window, "kCGWindowLayer");
        if (!layer || std::trunc(*layer) != kStatusItemLayer) continue;
        const auto bounds = window.find("kCGWindowBounds");
        if (bounds == window.end() || !bounds->is_object()) continue;
        const auto x = number_at(*bounds, "X");
        const auto y = number_at(*bounds, "Y");
        const auto w = number_at(*bounds, "Width");
        if (!x || !y || !w) continue;
        // Bounds count from the primary display's top-left corner, so a y near 0 and an x within
        // the width keep only items on its own menu bar.
        if (*w > 0 && *w < 400 && *x >= 0 && *x < width && std::abs(*y) < 1) edges.push_back(*x);
    }
    return edges;
}

// The shortest decimal text of a whole number of points.
std::string position_text(double position) {
    return std::to_string(std::llround(position));
}

json window_entry(int layer, const Rect& bounds) {
    return {
        {"kCGWindowLayer", layer},
        {"kCGWindowBounds",
         {{"X", bounds.x}, {"Y", bounds.y}, {"Width", bounds.width}, {"Height", bounds.height}}}};
}

}  // namespace

std::string status_item_domain() {
    if (const char* domain = std::getenv("METERLACING_DOMAIN")) return domain;
    return config::app_identifier();
}

double status_item_position(const std::optional<Monitor>& primary,
                            const std::optional<json>& window_list) {
    if (!primary || !window_list) return kFallbackPosition;
    const double width = primary->logical_frame().width;
    const auto& area = primary->top_right_area;
    const double housing = area && area->height > 0 ? width - area->width : 0;
    std::vector<double> edges = status_item_edges(*window_list, width);
    if (edges.empty()) return kFallbackPosition;
    std::sort(edges.begin(), edges.end(), std::greater<>());
    // Edges now run from right to left, so index 5 is the sixth item. With edges 1400, 1360, 1320,
    // 1280, 1240 and 1200 on a width of 1440, the mark is 1200 and the position 1440 - 1200 + 2 =
    // 242.
    const double mark = edges[std::min(edges.size() - 1, kItemsToPass)];
    double position = width - mark + 2;
    // Here housing is the left edge of the area at the top right, so width - housing is that
    // area's width: 300 points caps the position at 170. The floor of 0 covers areas narrower than
    // 130.
    if (housing > 0)
        position = std::min(position, std::max(width - housing - kClearOfHousing, 0.0));
    return std::round(position);
}

void probe_status_item_place(const std::filesystem::path& data_dir,
                             const StatusItemPlaceServices& services) {
    const std::string domain = status_item_domain();
    const auto stored = services.preferences->read_number(domain, kPreferredPositionKey);
    // Without a readable number here, any stored preference counts as the user's. With 242 kept, a
    // stored 243 is still taken as the program's own and is replaced, while 244 is left alone.
    const auto kept_text = load_data_text(data_dir / "menu-place.txt");
    const auto kept = kept_text ? number_in(*kept_text) : std::nullopt;
    // A stored place the program did not write is the user's: leave it.
    if (stored && (!kept || std::abs(*stored - *kept) > 1)) return;
    const auto monitors = windows().monitors();
    const std::optional<Monitor> primary =
        monitors.empty() ? std::nullopt : std::optional(monitors.front());
    const double position = status_item_position(primary, services.window_list());
    // The preference is written before the note. If the note then cannot be written, a later probe
    // may find a stored value that no note matches and leave it in place.
    services.preferences->write_number(domain, kPreferredPositionKey, position);
    if (create_private_dirs(data_dir)) return;
    write_file_atomic(data_dir / "menu-place.txt", position_text(position));
}

json model_window_list() {
    json list = json::array();
    for (const char* label : {kPopoverLabel, kStripLabel})
        if (const auto window = windows().find(label); window && window->visible)
            list.push_back(
                window_entry(window->spec.always_on_top ? kFloatingLayer : 0,
                             {window->x, window->y, window->spec.width, window->spec.height}));
    // An item whose rectangle is not yet known has no bounds to describe, so it is left out.
    if (const auto item = status_items().find("main"); item && item->visible && item->rect)
        list.push_back(window_entry(kStatusItemLayer, *item->rect));
    return list;
}

}  // namespace gw
