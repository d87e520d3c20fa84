#pragma once

#include <optional>
#include <string>

#include "platform/windows_model.hpp"

namespace gw {

struct WindowServices;

// The user's meter choice: shows the strip, creating it on first use at its saved place (or
// centred low on the primary display) and checking its room when it was hidden, or hides it,
// except while it stands in for the status item (below). Calls never interleave. Answers the
// shell's error text when the window cannot be created. Runs as a task; its window work goes to
// the main thread.
std::optional<std::string> strip_set(bool on, const WindowServices& services);

// Shows the strip as the user's choice wants it, or while no tray shows the status item
// (`main_item_shown` false) in its place; called whenever that changes. Runs as `strip_set`.
std::optional<std::string> strip_follow_tray(const WindowServices& services);

// Keeps the strip whole inside a display's work area: tells the strip page (`strip-room`) when
// its display's work area is narrower than the strip, and moves it back into that work area
// when it does not lie whole inside one. A size or position (physical pixels) given replaces
// the measured one. Runs on the main thread.
void strip_room_check(std::optional<Point> size = std::nullopt,
                      std::optional<Point> position = std::nullopt);

// Sizes the strip to `width` x max(`height`, 36) logical points, first moving it up or down by
// `shift` points (when 1 <= |shift| < 4000), then checks its room at once and again 300 ms
// later. Does nothing while there is no strip. Runs on the main thread.
void strip_resize(double width, std::optional<double> height, std::optional<double> shift,
                  const WindowServices& services);

}  // namespace gw
