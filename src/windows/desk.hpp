#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace gw {

class Clock;

// The desk: the desktop drawn by the desk page in the browser. The browser window is the display
// (its size, scale and menu bar become the model's only monitor), the page draws the status item
// and the program's windows where the model holds them, and hands back what the user does.

// What the desk needs of the rest of the program.
struct DeskServices {
    const Clock* clock = nullptr;
    // The status item's preferred place in the menu bar, in points from the right edge.
    std::function<std::optional<double>()> preferred_place;
};

// The scene the desk page draws: "display" (the primary monitor in logical points, or null),
// "item" (the status item "main" as drawn, or null) and "windows" (the popover and the strip).
nlohmann::json desk_scene(const DeskServices& services);

// Carries out one action of the desk page and answers the scene after it. Refuses, with
// std::invalid_argument, unknown actions and bodies that are malformed, not finite or absurd:
//   display {width, height, scale, menuBar}  the browser window as the display; keeps the
//                                            windows on it
//   item-rect {x, y, width, height}          where the page drew the status item
//   item-click {}                            a left click on the status item
//   press-outside {}                         a press outside every window: the focus goes
//   focus {label}                            a press inside a window
//   drag {label, x, y, end}                  a window dragged by its bar to (x, y), points
// Runs on the main thread.
nlohmann::json desk_action(const std::string& action, const nlohmann::json& body,
                           const DeskServices& services);

// From now on, sends the scene to the pages as the event "desk-scene" after the windows or the
// status items change; changes that come together are sent as one scene.
void publish_desk_scene_on_changes(const DeskServices& services);

}  // namespace gw
