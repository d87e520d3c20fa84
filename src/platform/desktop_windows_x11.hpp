#pragma once

#include <optional>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace gw {

struct Point;
struct PixelRun;

// What the program's windows ask of the X server itself, beyond what GTK tells them. All run on
// the main thread, with the display open.

// Whether the pointer's left button, or any of its buttons, is held down now.
bool left_button_held_now();
bool pointer_button_held_now();

// Where the pointer is on the screen, in physical pixels; none without a pointer.
std::optional<Point> pointer_position_now();

// Where the X server has the keyboard focus, seen from `window`: on it (or a window inside it);
// on nobody (none, the root, or the window manager's own window, where a window manager puts it
// while no window is to have it); or on another window. A keyboard grab (a window manager's key
// binding, another program's menu) leaves the focus where it is, though GTK reports a loss.
enum class FocusHolder { window, nobody, other };
FocusHolder focus_holder(GtkWindow* window);

// Whether the window is on screen now (mapped, and its frame too).
bool viewable(GtkWindow* window);

// Cuts the realized window to `rows`, from its top, in the X server's own pixels: GTK cuts a
// window in its points only, two pixels wide at a scale of 2. No rows at all make it whole again.
void cut_to_rows(GtkWindow* window, const std::vector<PixelRun>& rows);

}  // namespace gw
