/*
 * Answers questions about the pointer, the keyboard focus and a window's mapping with the X
 * server's present state, and cuts a window to a shape. The button checks share one reading of the
 * pointer's mask, and each call asks anew, keeping nothing between calls. The focus check combines
 * the server's focus window, the window manager's own window and a climb through parent windows.
 * Where a window has no X11 window behind it, the focus and mapping checks fall back on GTK's view
 * and the cutting does nothing.
 */
#include "platform/desktop_windows_x11.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/desktop_windows_shape.hpp"
#include "platform/windows_model.hpp"

namespace gw {

namespace {

// Other programs' windows may go away while they are looked at: the X errors that makes are
// ignored meanwhile, instead of ending the program.
class XErrorsIgnored {
  public:
    explicit XErrorsIgnored(GdkDisplay* display) : display_(display) {
        gdk_x11_display_error_trap_push(display_);
    }
    // Requests made while this object lives have their errors dropped even when the answer arrives
    // later, so nothing here waits for the server.
    ~XErrorsIgnored() { gdk_x11_display_error_trap_pop_ignored(display_); }
    // A copy would pop the trap twice for one push.
    XErrorsIgnored(const XErrorsIgnored&) = delete;
    XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;

  private:
    GdkDisplay* display_;
};

GdkDevice* the_pointer() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

GdkModifierType buttons_held_now() {
    GdkModifierType mask{};
    if (GdkDevice* pointer = the_pointer())
        gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr,
                                       &mask);
    // Modifier keys such as Shift share this mask, so they are dropped; without a pointer the mask
    // stays zero and no button counts as held.
    return GdkModifierType(mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK));
}

// The window manager's own window, named on the root; none without a window manager.
Window window_manager_window(Display* display) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window found = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data) {
        // Xlib hands over 32-bit items as C longs, the size of a Window, so the value can be read
        // in place.
        if (format == 32 && count == 1) found = *reinterpret_cast<Window*>(data);
        XFree(data);
    }
    return found;
}

}  // namespace

bool left_button_held_now() {
    return (buttons_held_now() & GDK_BUTTON1_MASK) != 0;
}

bool pointer_button_held_now() {
    return buttons_held_now() != 0;
}

std::optional<Point> pointer_position_now() {
    GdkDevice* pointer = the_pointer();
    if (!pointer) return std::nullopt;
    GdkWindow* root = gdk_get_default_root_window();
    int x = 0;
    int y = 0;
    gdk_window_get_device_position(root, pointer, &x, &y, nullptr);
    // GDK counts in points of the screen's scale; the displays are read in pixels.
    const int scale = gdk_window_get_scale_factor(root);
    // At a scale of 2, a pointer at point (400, 300) gives pixel (800, 600).
    return Point{double(x) * scale, double(y) * scale};
}

FocusHolder focus_holder(GtkWindow* window) {
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
    if (!own || !GDK_IS_X11_WINDOW(own))
        return gtk_window_is_active(window) ? FocusHolder::window : FocusHolder::other;
    Display* display = GDK_WINDOW_XDISPLAY(own);
    // Must come before the first query: the focus window may belong to another program and vanish
    // during the climb below.
    const XErrorsIgnored ignored(gdk_window_get_display(own));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    if (focus == None || focus == PointerRoot || focus == root ||
        focus == window_manager_window(display))
        return FocusHolder::nobody;
    // The focus may sit on a window nested inside ours, so the climb goes from parent to parent
    // until it meets ours or the root.
    for (Window at = focus; at != root;) {
        if (at == GDK_WINDOW_XID(own)) return FocusHolder::window;
        Window top = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // A window that has gone away ends the climb, and the answer is another window.
        if (!XQueryTree(display, at, &top, &parent, &children, &count)) break;
        if (children) XFree(children);
        at = parent;
    }
    return FocusHolder::other;
}

bool viewable(GtkWindow* window) {
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
    if (!own || !GDK_IS_X11_WINDOW(own)) return gtk_widget_get_mapped(GTK_WIDGET(window));
    XWindowAttributes attributes;
    return XGetWindowAttributes(GDK_WINDOW_XDISPLAY(own), GDK_WINDOW_XID(own), &attributes) &&
           attributes.map_state == IsViewable;
}

void cut_to_rows(GtkWindow* window, const std::vector<PixelRun>& rows) {
    GdkWindow* drawn = gtk_widget_get_window(GTK_WIDGET(window));
    if (!drawn || !GDK_IS_X11_WINDOW(drawn)) return;
    Display* display = GDK_WINDOW_XDISPLAY(drawn);
    const Window id = GDK_WINDOW_XID(drawn);
    if (rows.empty()) {
        XShapeCombineMask(display, id, ShapeBounding, 0, 0, None, ShapeSet);
        return;
    }
    std::vector<XRectangle> rectangles;
    rectangles.reserve(rows.size());
    short y = 0;
    for (const PixelRun& row : rows) {
        if (row.width > 0)
            rectangles.push_back(
                {static_cast<short>(row.left), y, static_cast<unsigned short>(row.width), 1});
        // Counts skipped rows too, so later ones keep their height: widths 0, 6, 10 give
        // rectangles at y 1 and 2 only.
        ++y;
    }
    // YXBanded promises rectangles sorted by y, then x, which holds because each row adds at most
    // one, from the top down.
    XShapeCombineRectangles(display, id, ShapeBounding, 0, 0, rectangles.data(),
                            static_cast<int>(rectangles.size()), ShapeSet, YXBanded);
}

}  // namespace gw
