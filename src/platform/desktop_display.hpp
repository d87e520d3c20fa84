#pragma once

#include <functional>
#include <optional>
#include <string>

namespace gw {

// Opens the desktop session's display for the program's own windows: X11, directly or through
// XWayland on a Wayland session, since only X11 lets a program place its windows. Runs on the
// main thread before the loop. Answers why there is no desktop to show windows on (no display
// named, or one that cannot be opened), or none when GTK is ready. From then on the loss of the
// display runs `lost` once, on the main thread, instead of ending the process there and then.
std::optional<std::string> open_desktop_display(const std::string& program_name,
                                                std::function<void()> lost);

}  // namespace gw
