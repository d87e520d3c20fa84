#include "platform/desktop_windows.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <map>
#include <utility>

#include "base/main_loop.hpp"
#include "platform/desktop_windows_shape.hpp"
#include "platform/desktop_windows_x11.hpp"
#include "platform/page_view.hpp"
#include "platform/windows_model.hpp"

namespace gw {

namespace {

// How long the window system may take to carry out a move before the window's own reports of
// where it is count again: until then a report of another place is one sent before the move.
// A drag's last reports may come as late after the button is let go.
constexpr guint kMoveSettleMs = 1000;
// How often a drag looks whether it is over.
constexpr guint kDragCheckMs = 100;

struct Whole {
    int x = 0;
    int y = 0;
    bool operator==(const Whole&) const = default;
};

Whole whole(double x, double y) {
    return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

Rect scaled(const GdkRectangle& rect, int scale) {
    return {double(rect.x) * scale, double(rect.y) * scale, double(rect.width) * scale,
            double(rect.height) * scale};
}

bool same_displays(const std::vector<Monitor>& a, const std::vector<Monitor>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].frame != b[i].frame || a[i].work_area != b[i].work_area ||
            a[i].scale != b[i].scale)
            return false;
    return true;
}

// The displays in physical pixels, the primary one first.
std::vector<Monitor> read_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    std::vector<Monitor> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle frame;
        GdkRectangle work_area;
        gdk_monitor_get_geometry(monitor, &frame);
        gdk_monitor_get_workarea(monitor, &work_area);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        const Monitor made{.frame = scaled(frame, scale),
                           .work_area = scaled(work_area, scale),
                           .scale = double(scale)};
        if (monitor == primary)
            monitors.insert(monitors.begin(), made);
        else
            monitors.push_back(made);
    }
    return monitors;
}

}  // namespace

struct DesktopWindows::Impl {
    // One window of the model on the desktop, with what it was last told.
    struct Real {
        Impl* impl = nullptr;
        std::string label;
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        WindowState shown;
        // A move asked of the window system and not yet seen carried out.
        std::optional<Whole> moving_to{};
        guint settle_source = 0;
        // A loss of the focus waiting to be confirmed, and whether a pointer button was held as it
        // came (the user pressing elsewhere).
        guint focus_check = 0;
        bool lost_to_press = false;
        // The program asked for the focus and the window system has not given it yet: a loss
        // reported meanwhile is an old one.
        bool focus_asked = false;
        // The focus, gone to nobody without the user, was asked back since the window was shown.
        bool focus_asked_back = false;
        // The user is dragging the window by its page's bar: the places it reports are the
        // user's until the drag is over (the button let go and the window still) or the program
        // places, shows or hides it. A move with a button held elsewhere is not the user's.
        bool dragged = false;
        gint64 drag_active_at_us = 0;
        guint drag_check = 0;
    };

    std::shared_ptr<const PageViewServices> services;
    std::map<std::string, std::unique_ptr<Real>> reals;
    bool applying = false;
    bool apply_again = false;
    std::atomic<bool> apply_posted = false;

    explicit Impl(std::shared_ptr<const PageViewServices> page_services)
        : services(std::move(page_services)) {}

    void model_changed() {
        if (MainLoop::instance().on_loop_thread()) {
            apply_model();
        } else if (!apply_posted.exchange(true)) {
            post_main([this] {
                apply_posted = false;
                apply_model();
            });
        }
    }

    // A change of the model made while it is being applied is applied right after.
    void apply_model() {
        if (applying) {
            apply_again = true;
            return;
        }
        applying = true;
        do {
            apply_again = false;
            for (const std::string& label : windows().labels())
                if (const auto state = windows().find(label)) apply(*state);
        } while (apply_again);
        applying = false;
    }

    void apply(const WindowState& model) {
        Real& real = real_of(model.spec);
        WindowState& shown = real.shown;
        if (model.spec.width != shown.spec.width || model.spec.height != shown.spec.height) {
            set_size(real, model.spec.width, model.spec.height);
            shown.spec.width = model.spec.width;
            shown.spec.height = model.spec.height;
        }
        if (model.spec.drawn_box != shown.spec.drawn_box) {
            shown.spec.drawn_box = model.spec.drawn_box;
            cut_to_shape(real);
        }
        if (model.spec.always_on_top != shown.spec.always_on_top) {
            gtk_window_set_keep_above(real.window, model.spec.always_on_top);
            shown.spec.always_on_top = model.spec.always_on_top;
        }
        if (whole(model.x, model.y) != whole(shown.x, shown.y)) move(real, model.x, model.y);
        if (model.visible != shown.visible) {
            real.dragged = false;
            real.focus_asked = false;
            real.focus_asked_back = false;
            if (model.visible) {
                place_before_showing(real);
                gtk_widget_show(GTK_WIDGET(real.window));
            } else
                gtk_widget_hide(GTK_WIDGET(real.window));
            shown.visible = model.visible;
        }
        if (model.focused && !shown.focused && model.visible) present(real);
        shown.focused = model.focused;
    }

    // GTK holds a hidden window's moves and resizes back while one it asked for earlier is not
    // confirmed, and would map it for a moment at its old place and size: the window system is
    // given both before the window is shown.
    static void place_before_showing(Real& real) {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(real.window));
        if (!window) return;
        const Whole at = whole(real.shown.x, real.shown.y);
        const Whole size = whole(real.shown.spec.width, real.shown.spec.height);
        gdk_window_move_resize(window, at.x, at.y, size.x, size.y);
        // The window system may report where the window stood before this (the origin, for a
        // window never shown) on the way: that is no move of the window.
        expect_move(real, at);
    }

    // A window that takes no focus (the strip), shown while the user works in another of the
    // program's windows (the panel, switching the strip on), goes under that one, not over it:
    // once it is mapped (a window manager stacks a window it maps as it likes, xfwm4 on top), the
    // focused one is raised over it. Not every window manager takes a request to stack a window
    // under another; each takes one to raise the window that has the focus.
    void keep_under_focused(const Real& real) {
        for (const auto& [label, other] : reals) {
            const auto state = windows().find(label);
            if (other.get() == &real || !state || !state->visible || !state->focused) continue;
            gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(other->window)));
        }
    }

    // Where no compositor blends a transparent window into what lies under it, its transparent
    // parts show black: the window is cut to the box its page draws instead, in the screen's own
    // pixels (the box's edges may fall between two of a window's points), and made whole again
    // once a compositor runs.
    static void cut_to_shape(Real& real) {
        const WindowSpec& spec = real.shown.spec;
        if (!spec.transparent || !spec.drawn_box) return;
        GtkWidget* widget = GTK_WIDGET(real.window);
        if (gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
            cut_to_rows(real.window, {});
            return;
        }
        const RoundedBox& box = *spec.drawn_box;
        const int scale = gtk_widget_get_scale_factor(widget);
        const Whole size = whole(box.width * scale, box.height * scale);
        cut_to_rows(real.window, rounded_rectangle_rows(size.x, size.y, box.radius * scale));
    }

    // Exactly this size, whatever the page's content asks for, and no other: neither the
    // window manager nor the user resizes it. Its place is the program's too: the position
    // hints tell a window manager not to place it anew each time it is shown.
    static void set_size(Real& real, double width, double height) {
        const Whole size = whole(width, height);
        GdkGeometry fixed{};
        fixed.min_width = fixed.max_width = size.x;
        fixed.min_height = fixed.max_height = size.y;
        gtk_window_set_geometry_hints(real.window, nullptr, &fixed,
                                      GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE |
                                                     GDK_HINT_POS | GDK_HINT_USER_POS));
        gtk_window_resize(real.window, size.x, size.y);
    }

    void move(Real& real, double x, double y) {
        const Whole to = whole(x, y);
        gtk_window_move(real.window, to.x, to.y);
        real.dragged = false;
        real.shown.x = x;
        real.shown.y = y;
        expect_move(real, to);
    }

    // Places the window system reports on the way to `to` are not moves of the window; where it
    // stands once `to` is reached, or the time for it is up, is.
    static void expect_move(Real& real, Whole to) {
        real.moving_to = to;
        if (real.settle_source) g_source_remove(real.settle_source);
        real.settle_source = g_timeout_add(kMoveSettleMs, move_settled, &real);
    }

    // The window system has had its time: where the window is now is where it is.
    static gboolean move_settled(gpointer data) {
        Real& real = *static_cast<Real*>(data);
        real.settle_source = 0;
        if (!real.moving_to) return G_SOURCE_REMOVE;
        real.moving_to.reset();
        if (real.shown.visible) {
            int x = 0;
            int y = 0;
            gtk_window_get_position(real.window, &x, &y);
            real.impl->real_moved(real, {x, y});
        }
        return G_SOURCE_REMOVE;
    }

    // The window takes the keyboard focus now; the server's time lets it past a window
    // manager's focus-stealing prevention, as a click on the program's own tray item should.
    static void present(Real& real) {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(real.window));
        const guint32 time = window && GDK_IS_X11_WINDOW(window) ? gdk_x11_get_server_time(window)
                                                                 : guint32(GDK_CURRENT_TIME);
        gtk_window_present_with_time(real.window, time);
        real.focus_asked = true;
    }

    void real_moved(Real& real, Whole at) {
        if (real.moving_to) {
            if (at != *real.moving_to) return;
            real.moving_to.reset();
        }
        if (at == whole(real.shown.x, real.shown.y)) return;
        real.shown.x = at.x;
        real.shown.y = at.y;
        if (real.dragged) {
            real.drag_active_at_us = g_get_monotonic_time();
            windows().drag_to(real.label, at.x, at.y);
        } else {
            windows().set_position(real.label, at.x, at.y);
        }
    }

    static void drag_began(Real& real) {
        real.dragged = true;
        real.drag_active_at_us = g_get_monotonic_time();
        if (!real.drag_check) real.drag_check = g_timeout_add(kDragCheckMs, drag_check, &real);
    }

    static gboolean drag_check(gpointer data) {
        Real& real = *static_cast<Real*>(data);
        const gint64 now = g_get_monotonic_time();
        if (real.dragged && left_button_held_now()) real.drag_active_at_us = now;
        if (real.dragged && now - real.drag_active_at_us < gint64{kMoveSettleMs} * 1000)
            return G_SOURCE_CONTINUE;
        real.dragged = false;
        real.drag_check = 0;
        return G_SOURCE_REMOVE;
    }

    void real_focused(Real& real, bool focused) {
        // A context menu takes the focus while it is up; the user has not left the window.
        if (page_view_menu_open(real.view)) return;
        if (focused) {
            real.focus_asked = false;
            real.shown.focused = true;
            windows().focus(real.label);
            return;
        }
        real.lost_to_press = real.lost_to_press || pointer_button_held_now();
        // The focus may come straight back (the window system moving it from where the pointer
        // is to where the program put it), or never have left (a keyboard grab): only a loss
        // the X server still shows once the events at hand are handled counts.
        if (!real.focus_check) real.focus_check = g_idle_add(focus_lost_check, &real);
    }

    static gboolean focus_lost_check(gpointer data) {
        Real& real = *static_cast<Real*>(data);
        real.focus_check = 0;
        const bool pressed = std::exchange(real.lost_to_press, false);
        if (real.focus_asked || page_view_menu_open(real.view)) return G_SOURCE_REMOVE;
        const FocusHolder holder = focus_holder(real.window);
        if (holder == FocusHolder::window) return G_SOURCE_REMOVE;
        // Gone to nobody with no press of the user's: a window manager's late answer to an
        // earlier hide, landing after the window was shown again. The window asks for it back,
        // once a showing, while it is on screen.
        if (holder == FocusHolder::nobody && !pressed && !real.focus_asked_back &&
            viewable(real.window)) {
            real.focus_asked_back = true;
            present(real);
            return G_SOURCE_REMOVE;
        }
        real.shown.focused = false;
        windows().take_focus_away(real.label, pressed);
        return G_SOURCE_REMOVE;
    }

    Real& real_of(const WindowSpec& spec) {
        auto& slot = reals[spec.label];
        if (!slot) slot = make_real(spec);
        return *slot;
    }

    std::unique_ptr<Real> make_real(const WindowSpec& spec) {
        auto real = std::make_unique<Real>();
        real->impl = this;
        real->label = spec.label;
        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        real->window = GTK_WINDOW(widget);
        gtk_window_set_title(real->window, spec.title.c_str());
        gtk_window_set_decorated(real->window, FALSE);
        gtk_window_set_skip_taskbar_hint(real->window, TRUE);
        gtk_window_set_skip_pager_hint(real->window, TRUE);
        gtk_window_set_type_hint(real->window, GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_keep_above(real->window, spec.always_on_top);
        gtk_window_set_accept_focus(real->window, spec.takes_focus);
        gtk_window_set_focus_on_map(real->window, spec.takes_focus);
        if (spec.all_workspaces) gtk_window_stick(real->window);
        if (spec.transparent) {
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
                gtk_widget_set_visual(widget, rgba);
            gtk_widget_set_app_paintable(widget, TRUE);
        }
        real->view = make_page_view(services, spec.page, real->window, spec.transparent,
                                    [own = real.get()] { drag_began(*own); });
        set_size(*real, spec.width, spec.height);
        gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(real->view));
        gtk_widget_show(GTK_WIDGET(real->view));
        gtk_widget_add_events(widget, GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
        g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), real.get());
        g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus), real.get());
        g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus), real.get());
        g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), real.get());
        if (!spec.takes_focus)
            g_signal_connect(widget, "map-event", G_CALLBACK(on_map), real.get());
        // Made now, so that showing it later maps it at once.
        gtk_widget_realize(widget);
        real->shown.spec = spec;
        cut_to_shape(*real);
        // A window of a new scale is cut again in its new pixels.
        g_signal_connect(widget, "notify::scale-factor",
                         G_CALLBACK(+[](GtkWidget*, GParamSpec*, gpointer data) {
                             cut_to_shape(*static_cast<Real*>(data));
                         }),
                         real.get());
        g_signal_connect(
            gtk_widget_get_screen(widget), "composited-changed",
            G_CALLBACK(+[](GdkScreen*, gpointer data) { cut_to_shape(*static_cast<Real*>(data)); }),
            real.get());
        return real;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        Real& real = *static_cast<Real*>(data);
        real.impl->real_moved(real, {event->x, event->y});
        return FALSE;
    }

    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
        Real& real = *static_cast<Real*>(data);
        real.impl->real_focused(real, event->in != 0);
        return FALSE;
    }

    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
        Real& real = *static_cast<Real*>(data);
        real.impl->keep_under_focused(real);
        return FALSE;
    }

    // A close asked of the window system (the windows have no close button) only hides it.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        windows().set_visible(static_cast<Real*>(data)->label, false);
        return TRUE;
    }

    void watch_displays() {
        GdkDisplay* display = gdk_display_get_default();
        GdkScreen* screen = gdk_display_get_default_screen(display);
        const auto changed = G_CALLBACK(+[](GObject*, gpointer) { update_monitors(); });
        g_signal_connect(screen, "monitors-changed", changed, nullptr);
        g_signal_connect(screen, "size-changed", changed, nullptr);
        g_signal_connect(display, "monitor-added", changed, nullptr);
        g_signal_connect(display, "monitor-removed", changed, nullptr);
        // A desktop panel that starts after the program (or moves) changes the work area only.
        GdkWindow* root = gdk_screen_get_root_window(screen);
        gdk_window_set_events(root,
                              GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, work_area_filter, nullptr);
        update_monitors();
    }

    static GdkFilterReturn work_area_filter(GdkXEvent* native, GdkEvent*, gpointer) {
        const auto* event = static_cast<const XEvent*>(native);
        if (event->type == PropertyNotify &&
            event->xproperty.atom ==
                gdk_x11_get_xatom_by_name_for_display(gdk_display_get_default(), "_NET_WORKAREA"))
            update_monitors();
        return GDK_FILTER_CONTINUE;
    }

    static void update_monitors() {
        std::vector<Monitor> now = read_monitors();
        if (!same_displays(now, windows().monitors())) windows().set_monitors(std::move(now));
    }
};

DesktopWindows::DesktopWindows(std::shared_ptr<const PageViewServices> services)
    : impl_(std::make_unique<Impl>(std::move(services))) {
    windows().set_left_button_probe([] { return run_on_main(left_button_held_now); });
    windows().set_pointer_probe([] { return run_on_main(pointer_position_now); });
    impl_->watch_displays();
    windows().add_change_listener([impl = impl_.get()] { impl->model_changed(); });
    impl_->apply_model();
}

DesktopWindows::~DesktopWindows() = default;

}  // namespace gw
