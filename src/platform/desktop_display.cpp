#include "platform/desktop_display.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <utility>

namespace gw {

namespace {

std::function<void()>& display_lost() {
    static std::function<void()> lost;
    return lost;
}

// GTK's own handler ends the process at once; returning lets Xlib go on to the exit handler.
int keep_going(Display*) {
    return 0;
}

// Xlib marks the connection dead and every later call on it returns at once; what the program
// does about it runs from the loop, outside Xlib.
void on_connection_lost(Display*, void*) {
    if (auto lost = std::exchange(display_lost(), nullptr))
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) {
                auto* told = static_cast<std::function<void()>*>(data);
                (*told)();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(lost)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

const char* named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value ? value : nullptr;
}

}  // namespace

std::optional<std::string> open_desktop_display(const std::string& program_name,
                                                std::function<void()> lost) {
    const char* display = named("DISPLAY");
    if (!display) {
        if (named("WAYLAND_DISPLAY"))
            return "the Wayland session has no XWayland (DISPLAY is not set)";
        return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    }
    g_set_prgname(program_name.c_str());
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        return "the display " + std::string(display) + " cannot be opened";
    display_lost() = std::move(lost);
    XSetIOErrorHandler(keep_going);
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(gdk_display_get_default()),
                           on_connection_lost, nullptr);
    return std::nullopt;
}

}  // namespace gw
