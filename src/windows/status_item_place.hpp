#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "platform/windows_model.hpp"

namespace gw {

class Preferences;

// The preference that tells the menu bar where to put the status item: a distance in points
// from the right edge of the primary display.
inline constexpr const char* kPreferredPositionKey = "NSStatusItem Preferred Position Item-0";

struct StatusItemPlaceServices {
    const Preferences* preferences = nullptr;
    // The descriptions of the windows on screen (objects with "kCGWindowLayer" and
    // "kCGWindowBounds"); none when the list cannot be had.
    std::function<std::optional<nlohmann::json>()> window_list;
};

// The preferences domain: METERLACING_DOMAIN when set (even empty), else the application's
// identifier.
std::string status_item_domain();

// Where the status item should go: just left of the sixth status item from the right (or the
// left-most when there are fewer), kept 130 points left of a camera housing; 420 without a
// display, a window list or status items.
double status_item_position(const std::optional<Monitor>& primary,
                            const std::optional<nlohmann::json>& window_list);

// Writes the preferred position and keeps it in menu-place.txt in `data_dir`, unless the stored
// preference shows that the user has moved the item since the program last placed it.
void probe_status_item_place(const std::filesystem::path& data_dir,
                             const StatusItemPlaceServices& services);

// The windows of the in-process model as the window server would describe them: status items
// on layer 25, floating windows on layer 3, the others on layer 0.
nlohmann::json model_window_list();

}  // namespace gw
