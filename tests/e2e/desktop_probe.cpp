// The desktop around the program in a test: on the session bus it is the tray host's watcher
// (org.kde.StatusNotifierWatcher, which lists the items it takes and signals each; with
// --watcher-refuses it answers a registration but lists nothing, as a host that finds an item
// lacking does; with --watcher-no-host it lists them but has no host registered, as a desktop's
// tray service started with no panel does; with --no-watcher there is none), the notification
// server, and the indicator
// that shows the menus of the items an indicator service holds; on the X display it paints a
// plain wallpaper, can put up a task bar, reads what is mapped and takes screenshots. It says what
// happens on its standard output, one line each ("registered NAME", "notify ID TITLE"), and
// answers one line to each command on its standard input:
//   title                    the registered item's Title ("title TEXT")
//   icon                     its icon's size, how many of its pixels are not transparent and how
//                            many of those are coloured, not grey ("icon WIDTHxHEIGHT OPAQUE
//                            COLOURED")
//   activate X Y             a click on the item at the screen point ("activated")
//   activate-timed X Y       the same, then the time until the window "Limits" is mapped and
//                            where it was when mapped ("mapped MS X Y WIDTH HEIGHT")
//   window NAME              the window named NAME (the rest of the line): its place, size,
//                            whether it is mapped and whether it asks to stay above others
//                            ("window X Y WIDTH HEIGHT mapped|unmapped above|normal", or
//                            "window none")
//   focus-away               a window of the probe's own takes the keyboard focus ("focused")
//   focus                    the title of the window that has the keyboard focus ("focus NAME",
//                            "focus none")
//   keys TEXT                every character of TEXT that no key gives is given to a key that
//                            gives nothing, for good ("keys N" with how many were given)
//   grab on|off              the probe takes the keyboard for itself, as a window manager's key
//                            binding or another program's menu does, or lets it go ("grab on|off")
//   click ID                 a click on the notification ID ("clicked")
//   watcher off|on           the tray host leaves the bus or comes back ("watcher off|on")
//   host off|on              a host leaves the watcher or registers with it, which the watcher
//                            signals ("host off|on")
//   read-fails               the watcher's next read of its properties fails, as a busy
//                            watcher's times out, and the watcher signals the registered item
//                            again, which has the item read them ("read-fails")
//   named NAME               whether NAME is owned on the bus ("named yes|no")
//   indicator-menu ID        the menu of the item with the id ID that the indicator service
//                            (org.ayatana.indicator.application) holds: its entries, each as
//                            its number and label ("indicator-menu N:LABEL ...",
//                            "indicator-menu none" when the service holds no such item)
//   indicator-click ID N     a click on entry N of that menu ("indicator-clicked")
//   menu-flood ids|events N  a call of the registered item's menu naming its entry N times over:
//                            GetGroupProperties with as many ids, or EventGroup with as many
//                            clicks ("menu-flood answered ENTRIES", "menu-flood refused WHY")
//   indicator-icon ID        the icon the indicator service names for that item, found in the
//                            folder it names and loaded as an indicator does: its name, its size,
//                            how many of its pixels are coloured, and the folder
//                            ("indicator-icon NAME WIDTHxHEIGHT COLOURED FOLDER",
//                            "indicator-icon unreadable NAME", "indicator-icon none")
//   shot PATH NAME           a PNG of the window named NAME (the rest of the line) as it is on
//                            screen, and how light it is on average, 0 to 1 ("shot LIGHTNESS")
//   pixel X Y                the colour the screen shows at the point ("pixel R G B")
//   black NAME               how many pixels of the window named NAME show black on screen,
//                            and where the first is ("black COUNT [X Y]", "black none")
//   stacking                 the titled windows shown, from the bottom of the window manager's
//                            stack to its top ("stacking NAME|NAME|...")
//   class NAME               the WM_CLASS of the window named NAME ("class INSTANCE CLASS",
//                            "class none")
//   wm                       the name of the window manager running ("wm NAME", "wm none")
//   taskbar HEIGHT           a task bar HEIGHT pixels high along the bottom of the screen, a dock
//                            window that reserves its room (struts) from the window manager
//                            ("taskbar")
//   workarea                 the work area the window manager announces ("workarea X Y WIDTH
//                            HEIGHT", "workarea none")
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notifications_interface.hpp"
#include "tray_item_property.hpp"

namespace {

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

GDBusConnection* bus = nullptr;
// The wallpaper's colour: neither black nor white, so that what a window lets through is told
// apart from what it draws.
constexpr unsigned long kWallpaper = 0x3d6b8c;
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
std::string item;  // the bus name of the registered item
// Whether the watcher lists the items that register, as a host that shows them does.
bool watcher_lists = true;
// Whether a host is registered with the watcher.
bool host_registered = true;
// Whether the watcher's next read of its properties fails.
bool read_fails = false;
guint32 next_notification = 1;

void say(const std::string& line) {
    std::cout << line << std::endl;
}

void emit_watcher_signal(const char* signal, GVariant* arguments = nullptr) {
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", kWatcherName, signal,
                                  arguments, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void say_item_registered() {
    const std::string entry = item + "/StatusNotifierItem";
    emit_watcher_signal("StatusNotifierItemRegistered", g_variant_new("(s)", entry.c_str()));
}

constexpr std::array<const char*, 3> kWatcherProperties = {
    "RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"};

GVariant* watcher_property(const std::string_view name) {
    if (name == kWatcherProperties[0]) {
        const std::string entry = item + "/StatusNotifierItem";
        const gchar* entries[] = {entry.c_str()};
        return g_variant_new_strv(entries, watcher_lists && !item.empty() ? 1 : 0);
    }
    if (name == kWatcherProperties[1]) return g_variant_new_boolean(host_registered);
    if (name == kWatcherProperties[2]) return g_variant_new_int32(0);
    return nullptr;
}

// The watcher's properties, all at once or one by one, as a watcher answers them; its next read
// fails when `read_fails` says so.
void answer_watcher_properties(const std::string_view method, GVariant* parameters,
                               GDBusMethodInvocation* invocation) {
    if (std::exchange(read_fails, false)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NoReply",
                                                   "the watcher is busy");
        return;
    }
    if (method == "GetAll") {
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
        for (const char* name : kWatcherProperties)
            g_variant_builder_add(&all, "{sv}", name, watcher_property(name));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
        return;
    }
    const gchar* name = "";
    if (method == "Get") g_variant_get(parameters, "(&s&s)", nullptr, &name);
    if (GVariant* value = watcher_property(name))
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    else
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
}

// The properties come here too (the watcher is served with no getter), so that a read can fail.
void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer) {
    if (std::string_view(interface) == "org.freedesktop.DBus.Properties") {
        answer_watcher_properties(method, parameters, invocation);
        return;
    }
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    item = service[0] == ':' ? service : sender;
    say("registered " + item);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (watcher_lists) say_item_registered();
}

void on_notify(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* title = nullptr;
    g_variant_get_child(parameters, 3, "&s", &title);
    const guint32 id = next_notification++;
    say("notify " + std::to_string(id) + " " + title);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

void serve(const char* xml, const char* path, GDBusInterfaceMethodCallFunc call,
           GDBusInterfaceGetPropertyFunc property = nullptr) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    const GDBusInterfaceVTable vtable{call, property, nullptr, {}};
    g_dbus_connection_register_object(bus, path, info->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(info);
}

// Takes or gives up `name` on the bus, and answers once the bus has done it.
void hold_name(const char* name, bool hold) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        hold ? "RequestName" : "ReleaseName",
        hold ? g_variant_new("(su)", name, 0u) : g_variant_new("(s)", name), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

GVariant* item_property(const char* property) {
    return gw::test::tray_item_property(bus, item, property);
}

// How many pixels of an ARGB image are not transparent, and how many of those are coloured, not
// grey.
std::pair<std::size_t, std::size_t> opaque_and_coloured(const guint8* argb, std::size_t size) {
    std::size_t opaque = 0;
    std::size_t coloured = 0;
    for (std::size_t at = 0; at + 3 < size; at += 4) {
        if (argb[at] == 0) continue;
        ++opaque;
        const auto [low, high] = std::minmax({argb[at + 1], argb[at + 2], argb[at + 3]});
        if (high - low > 48) ++coloured;
    }
    return {opaque, coloured};
}

std::string icon_summary() {
    GVariant* pixmaps = item_property("IconPixmap");
    if (!pixmaps || g_variant_n_children(pixmaps) == 0) return "icon 0x0 0 0";
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
    const auto [opaque, coloured] = opaque_and_coloured(argb, size);
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
    return "icon " + std::to_string(width) + "x" + std::to_string(height) + " " +
           std::to_string(opaque) + " " + std::to_string(coloured);
}

// An item as the indicator service tells its indicators of it: its icon's name and the folder
// to look it up in, and where the item and its menu are served.
struct IndicatorApplication {
    std::string icon;
    std::string icon_folder;
    std::string service;
    std::string menu;
};

// The item with id `id` that the indicator service holds.
std::optional<IndicatorApplication> indicator_application(const std::string& id) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.ayatana.indicator.application", "/org/ayatana/indicator/application/service",
        "org.ayatana.indicator.application.service", "GetApplications", nullptr,
        G_VARIANT_TYPE("(a(sisossssss))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariantIter* applications = nullptr;
    g_variant_get(reply, "(a(sisossssss))", &applications);
    const gchar* icon = nullptr;
    const gchar* service = nullptr;
    const gchar* menu = nullptr;
    const gchar* icon_folder = nullptr;
    const gchar* hint = nullptr;
    std::optional<IndicatorApplication> found;
    while (!found &&
           g_variant_iter_next(applications, "(&si&s&o&s&s&s&s&s&s)", &icon, nullptr, &service,
                               &menu, &icon_folder, nullptr, nullptr, nullptr, &hint, nullptr))
        if (id == hint) found = IndicatorApplication{icon, icon_folder, service, menu};
    g_variant_iter_free(applications);
    g_variant_unref(reply);
    return found;
}

// The pixels of `pixbuf` as the tray protocol gives them: ARGB, network byte order.
std::vector<guint8> argb_of(GdkPixbuf* pixbuf) {
    std::vector<guint8> argb;
    if (!gdk_pixbuf_get_has_alpha(pixbuf)) return argb;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
            const guint8* rgba = pixels + y * stride + x * 4;
            argb.insert(argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
        }
    return argb;
}

// The file an indicator finds for the icon `name` with `folder` added to the icon theme's
// search path; empty when it finds none.
std::string icon_file(const std::string& name, const std::string& folder) {
    GtkIconTheme* theme = gtk_icon_theme_new();
    gtk_icon_theme_append_search_path(theme, folder.c_str());
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 22, GtkIconLookupFlags(0));
    std::string file =
        info && gtk_icon_info_get_filename(info) ? gtk_icon_info_get_filename(info) : "";
    if (info) g_object_unref(info);
    g_object_unref(theme);
    return file;
}

// The icon the indicator service names for the item with id `id`, found in the folder it names
// and loaded as an indicator does.
std::string indicator_icon(const std::string& id) {
    const auto application = indicator_application(id);
    if (!application) return "indicator-icon none";
    const std::string file = icon_file(application->icon, application->icon_folder);
    GdkPixbuf* loaded = file.empty() ? nullptr : gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!loaded) return "indicator-icon unreadable " + application->icon;
    const std::vector<guint8> pixels = argb_of(loaded);
    const std::string answer =
        "indicator-icon " + application->icon + " " + std::to_string(gdk_pixbuf_get_width(loaded)) +
        "x" + std::to_string(gdk_pixbuf_get_height(loaded)) + " " +
        std::to_string(opaque_and_coloured(pixels.data(), pixels.size()).second) + " " +
        application->icon_folder;
    g_object_unref(loaded);
    return answer;
}

// The entries of the menu, as the indicator shows them when the user opens it.
std::string indicator_menu(const std::string& id) {
    const auto menu = indicator_application(id);
    if (!menu) return "indicator-menu none";
    GVariant* reply = g_dbus_connection_call_sync(
        bus, menu->service.c_str(), menu->menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
        G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return "indicator-menu unanswered";
    GVariant* children = nullptr;
    g_variant_get(reply, "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
    std::string answer = "indicator-menu";
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        g_variant_unref(boxed);
        gint32 entry = 0;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &entry, &props, nullptr);
        const gchar* label = "";
        g_variant_lookup(props, "label", "&s", &label);
        answer += " " + std::to_string(entry) + ":" + label;
        g_variant_unref(props);
        g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(reply);
    return answer;
}

std::string indicator_click(const std::string& id, gint32 entry) {
    const auto menu = indicator_application(id);
    if (!menu) return "indicator-click none";
    GVariant* reply = g_dbus_connection_call_sync(
        bus, menu->service.c_str(), menu->menu.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", entry, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return "indicator-click refused";
    g_variant_unref(reply);
    return "indicator-clicked";
}

// A call of the item's menu as another client on the bus may make one: GetGroupProperties naming
// its entry `count` times ("ids"), or EventGroup with as many clicks on it ("events").
std::string menu_flood(const std::string& kind, std::size_t count) {
    GVariant* path = item_property("Menu");
    if (!path) return "menu-flood none";
    GVariant* arguments = nullptr;
    if (kind == "ids") {
        const std::vector<gint32> ids(count, 1);
        arguments = g_variant_new(
            "(@ai@as)",
            g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(gint32)),
            g_variant_new_strv(nullptr, 0));
    } else {
        GVariantBuilder events;
        g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
        for (std::size_t at = 0; at < count; ++at)
            g_variant_builder_add(&events, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
        arguments = g_variant_new("(a(isvu))", &events);
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, item.c_str(), g_variant_get_string(path, nullptr), "com.canonical.dbusmenu",
        kind == "ids" ? "GetGroupProperties" : "EventGroup", arguments, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
    g_variant_unref(path);
    if (!reply) {
        const std::string why = error->message;
        g_error_free(error);
        return "menu-flood refused " + why;
    }
    GVariant* answer = g_variant_get_child_value(reply, 0);
    const std::string text = "menu-flood answered " + std::to_string(g_variant_n_children(answer));
    g_variant_unref(answer);
    g_variant_unref(reply);
    return text;
}

bool name_owned(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

void activate(int x, int y) {
    g_dbus_connection_call(bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                           "Activate", g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           5000, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// The program's windows come and go while the probe looks at them: an X error about a window
// destroyed meanwhile fails that one request instead of ending the probe.
class XErrorsIgnored {
  public:
    XErrorsIgnored() { gdk_x11_display_error_trap_push(gdk_display_get_default()); }
    ~XErrorsIgnored() { gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default()); }
    XErrorsIgnored(const XErrorsIgnored&) = delete;
    XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;
};

std::optional<Window> window_named(Display* display, Window under, const std::string& name) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (name == title) found = children[i];
            XFree(title);
        }
        if (!found) found = window_named(display, children[i], name);
    }
    if (children) XFree(children);
    return found;
}

struct Frame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool mapped = false;
};

// Nothing when the window is gone.
std::optional<Frame> frame_of(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    Window child = 0;
    Frame frame{.width = attributes.width,
                .height = attributes.height,
                .mapped = attributes.map_state == IsViewable};
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &frame.x,
                               &frame.y, &child))
        return std::nullopt;
    return frame;
}

bool asks_to_stay_above(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    bool found = false;
    if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            found = found || atoms[i] == above;
        XFree(data);
    }
    return found;
}

std::string window_summary(const std::string& name) {
    Display* display = gdk_x11_get_default_xdisplay();
    const XErrorsIgnored ignored;
    const auto window = window_named(display, DefaultRootWindow(display), name);
    const auto frame = window ? frame_of(display, *window) : std::nullopt;
    if (!frame) return "window none";
    return "window " + std::to_string(frame->x) + " " + std::to_string(frame->y) + " " +
           std::to_string(frame->width) + " " + std::to_string(frame->height) +
           (frame->mapped ? " mapped" : " unmapped") +
           (asks_to_stay_above(display, *window) ? " above" : " normal");
}

// A window of the probe's own, mapped and given the keyboard focus, as another application
// taking it would.
std::string focus_away() {
    static GtkWidget* other = nullptr;
    if (!other) {
        other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(other), "Another application");
        gtk_window_move(GTK_WINDOW(other), 0, 0);
        gtk_widget_show(other);
    }
    Display* display = gdk_x11_get_default_xdisplay();
    const Window window = gdk_x11_window_get_xid(gtk_widget_get_window(other));
    const XErrorsIgnored ignored;
    XMapRaised(display, window);
    // A window manager maps it in its own time; the focus can only go to a window on screen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto frame = frame_of(display, window); !(frame && frame->mapped);
         frame = frame_of(display, window)) {
        if (std::chrono::steady_clock::now() > deadline) return "focus-away failed";
        g_usleep(1000);
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    return "focused";
}

// An active grab of the keyboard: the focus stays where it is, but keys go to the probe meanwhile.
std::string grab_keyboard(bool on) {
    Display* display = gdk_x11_get_default_xdisplay();
    if (on)
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                      CurrentTime);
    else
        XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return std::string("grab ") + (on ? "on" : "off");
}

// Gives each character of `text` that no key gives to a key that gives nothing. xdotool types such
// a character by giving it to a spare key for that one press and taking it back at once: a busy
// program that reads the keyboard's map only after that reads no character for the press.
std::string give_keys(const std::string& text) {
    Display* display = gdk_x11_get_default_xdisplay();
    int first = 0;
    int last = 0;
    XDisplayKeycodes(display, &first, &last);
    int per_key = 0;
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_key);
    const auto gives_nothing = [&](int code) {
        const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - first) * per_key;
        return std::all_of(syms, syms + per_key, [](KeySym sym) { return sym == NoSymbol; });
    };
    int given = 0;
    int code = last;
    for (const char* at = text.c_str(); *at; at = g_utf8_next_char(at)) {
        const gunichar character = g_utf8_get_char(at);
        KeySym sym = character < 0x100 ? character : 0x1000000 | character;
        if (XKeysymToKeycode(display, sym) != 0) continue;
        while (code >= first && !gives_nothing(code))
            --code;
        if (code < first) break;
        XChangeKeyboardMapping(display, code--, 1, &sym, 1);
        XSync(display, False);
        ++given;
    }
    XFree(map);
    return "keys " + std::to_string(given);
}

// The focus may sit on a window inside a top-level one: the nearest titled window up from it.
std::string focus_summary() {
    Display* display = gdk_x11_get_default_xdisplay();
    const XErrorsIgnored ignored;
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    const Window root = DefaultRootWindow(display);
    while (window != None && window != PointerRoot && window != root) {
        char* title = nullptr;
        if (XFetchName(display, window, &title) && title) {
            std::string name(title);
            XFree(title);
            return "focus " + name;
        }
        Window top = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &top, &parent, &children, &count)) break;
        if (children) XFree(children);
        window = parent;
    }
    return "focus none";
}

// Clicks the item and waits, on the X connection itself, for the panel's window to be mapped.
// The place is the one it was mapped at, followed through the moves that came before the map:
// the program may move it again at once, as its page fits its height. The hidden window has no
// frame of a window manager: its parent is the root until it is mapped.
std::string activate_timed(int x, int y) {
    Display* display = gdk_x11_get_default_xdisplay();
    const XErrorsIgnored ignored;
    const Window root = DefaultRootWindow(display);
    const auto panel = window_named(display, root, "Limits");
    if (!panel) return "mapped none";
    XSelectInput(display, *panel, StructureNotifyMask);
    XSync(display, False);
    auto frame = frame_of(display, *panel);
    if (!frame) return "mapped gone";
    Window parent = root;
    const auto started = std::chrono::steady_clock::now();
    activate(x, y);
    const auto deadline = started + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // A window manager puts the window into a frame of its own, where the server's
            // reports are places in the frame; the manager's own reports, and the server's
            // while the root is the parent, are places on the screen.
            if (event.type == ReparentNotify && event.xreparent.window == *panel)
                parent = event.xreparent.parent;
            if (event.type == ConfigureNotify && event.xconfigure.window == *panel) {
                frame->width = event.xconfigure.width;
                frame->height = event.xconfigure.height;
                if (event.xconfigure.send_event || parent == root) {
                    frame->x = event.xconfigure.x;
                    frame->y = event.xconfigure.y;
                }
            }
            if (event.type == MapNotify && event.xmap.window == *panel) {
                const std::chrono::duration<double, std::milli> took =
                    std::chrono::steady_clock::now() - started;
                XSelectInput(display, *panel, NoEventMask);
                return "mapped " + std::to_string(took.count()) + " " + std::to_string(frame->x) +
                       " " + std::to_string(frame->y) + " " + std::to_string(frame->width) + " " +
                       std::to_string(frame->height);
            }
        }
        g_usleep(200);
    }
    return "mapped never";
}

// Calls `visit(x, y, rgb)` for each pixel of `pixels`, row by row.
template <typename Visit>
void each_pixel(GdkPixbuf* pixels, Visit visit) {
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guint8* bytes = gdk_pixbuf_read_pixels(pixels);
    for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x)
            visit(x, y, bytes + y * stride + x * channels);
}

double mean_lightness(GdkPixbuf* pixels) {
    double sum = 0;
    each_pixel(pixels, [&sum](int, int, const guint8* pixel) {
        sum += (pixel[0] + pixel[1] + pixel[2]) / (3 * 255.0);
    });
    const int count = gdk_pixbuf_get_width(pixels) * gdk_pixbuf_get_height(pixels);
    return count > 0 ? sum / count : 0;
}

// What the screen shows of the window named `name`, as a person would see it, and where.
struct WindowOnScreen {
    Frame frame;
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixels{nullptr, g_object_unref};
};

// None when there is no such window; no pixels when they cannot be read.
std::optional<WindowOnScreen> window_on_screen(const std::string& name) {
    Display* display = gdk_x11_get_default_xdisplay();
    const XErrorsIgnored ignored;
    const auto window = window_named(display, DefaultRootWindow(display), name);
    const auto frame = window ? frame_of(display, *window) : std::nullopt;
    if (!frame) return std::nullopt;
    WindowOnScreen seen{.frame = *frame};
    seen.pixels.reset(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), frame->x, frame->y,
                                                 frame->width, frame->height));
    return seen;
}

std::string shot(const std::string& name, const std::string& path) {
    const auto seen = window_on_screen(name);
    if (!seen) return "shot none";
    GdkPixbuf* pixels = seen->pixels.get();
    if (!pixels || !gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr))
        return "shot failed";
    return "shot " + std::to_string(mean_lightness(pixels));
}

// How many pixels of the window named `name` show black on screen (no channel above 10, darker
// than anything a page draws in its light colours: what a window shows where it is transparent
// and no compositor blends it), and where the first of them is, row by row.
std::string black(const std::string& name) {
    const auto seen = window_on_screen(name);
    if (!seen) return "black none";
    if (!seen->pixels) return "black failed";
    int count = 0;
    std::string first;
    each_pixel(seen->pixels.get(), [&](int x, int y, const guint8* pixel) {
        if (std::max({pixel[0], pixel[1], pixel[2]}) > 10) return;
        if (count++ == 0)
            first =
                " " + std::to_string(seen->frame.x + x) + " " + std::to_string(seen->frame.y + y);
    });
    return "black " + std::to_string(count) + first;
}

// A property of `window` of the given type, as a list of longs (Xlib's format 32) or as text
// (format 8); empty when it is not set.
std::vector<long> long_property(Display* display, Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actual, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32)
            values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        XFree(data);
    }
    return values;
}

std::string text_property(Display* display, Window window, const char* name) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           AnyPropertyType, &actual, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return text;
}

std::string window_manager() {
    Display* display = gdk_x11_get_default_xdisplay();
    const XErrorsIgnored ignored;
    const auto check =
        long_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty()) return "wm none";
    const std::string name = text_property(display, Window(check[0]), "_NET_WM_NAME");
    return name.empty() ? "wm none" : "wm " + name;
}

std::string work_area() {
    Display* display = gdk_x11_get_default_xdisplay();
    const auto area =
        long_property(display, DefaultRootWindow(display), "_NET_WORKAREA", XA_CARDINAL);
    if (area.size() < 4) return "workarea none";
    return "workarea " + std::to_string(area[0]) + " " + std::to_string(area[1]) + " " +
           std::to_string(area[2]) + " " + std::to_string(area[3]);
}

// A dock window along the bottom edge that asks the window manager to keep its room free, as a
// desktop's task bar does. A window manager that has only just started may lose the request to
// show it: asked again, a bar that is not shown yet is shown anew.
std::string task_bar(int height) {
    static GtkWidget* bar = nullptr;
    Display* display = gdk_x11_get_default_xdisplay();
    if (bar) {
        const auto frame = frame_of(display, gdk_x11_window_get_xid(gtk_widget_get_window(bar)));
        if (frame && !frame->mapped) {
            gtk_widget_hide(bar);
            gtk_widget_show(bar);
        }
        return "taskbar";
    }
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int bottom = DisplayHeight(display, DefaultScreen(display));
    bar = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(bar), "Task bar");
    gtk_window_set_type_hint(GTK_WINDOW(bar), GDK_WINDOW_TYPE_HINT_DOCK);
    // A task bar is clicked without taking the keyboard focus.
    gtk_window_set_accept_focus(GTK_WINDOW(bar), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(bar), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(bar), width, height);
    gtk_window_move(GTK_WINDOW(bar), 0, bottom - height);
    gtk_widget_realize(bar);
    const Window window = gdk_x11_window_get_xid(gtk_widget_get_window(bar));
    // Left, right, top, bottom; then the start and end of each edge's part.
    const long partial[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False),
                    XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(partial), 12);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(partial), 4);
    gtk_widget_show(bar);
    return "taskbar";
}

std::string pixel_at(int x, int y) {
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!pixels) return "pixel none";
    const guint8* rgb = gdk_pixbuf_read_pixels(pixels);
    const std::string answer = "pixel " + std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) +
                               " " + std::to_string(rgb[2]);
    g_object_unref(pixels);
    return answer;
}

// The title of the window or of the first titled window inside it (a window manager's frame
// holds the window it frames), or nothing.
std::optional<std::string> title_within(Display* display, Window window) {
    char* title = nullptr;
    if (XFetchName(display, window, &title) && title) {
        std::string found = title;
        XFree(title);
        return found;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<std::string> found;
    for (unsigned i = 0; i < count && !found; ++i)
        found = title_within(display, children[i]);
    if (children) XFree(children);
    return found;
}

// The screen's own order of its top windows, bottom first: what covers what.
std::string stacking() {
    Display* display = gdk_x11_get_default_xdisplay();
    const XErrorsIgnored ignored;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return "stacking";
    std::string names;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        if (const auto title = title_within(display, children[i]))
            names += (names.empty() ? "" : "|") + *title;
    }
    if (children) XFree(children);
    return "stacking " + names;
}

std::string class_of(const std::string& name) {
    Display* display = gdk_x11_get_default_xdisplay();
    const XErrorsIgnored ignored;
    const auto window = window_named(display, DefaultRootWindow(display), name);
    XClassHint hint{};
    if (!window || !XGetClassHint(display, *window, &hint)) return "class none";
    const std::string answer = std::string("class ") + hint.res_name + " " + hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return answer;
}

void paint_wallpaper() {
    Display* display = gdk_x11_get_default_xdisplay();
    const Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, kWallpaper);
    XClearWindow(display, root);
    XFlush(display);
}

std::string answer(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "title") {
        GVariant* title = item_property("Title");
        const std::string text = title ? g_variant_get_string(title, nullptr) : "";
        if (title) g_variant_unref(title);
        return "title " + text;
    }
    if (command == "icon") return icon_summary();
    int x = 0;
    int y = 0;
    if (command == "activate" && words >> x >> y) {
        activate(x, y);
        return "activated";
    }
    if (command == "activate-timed" && words >> x >> y) return activate_timed(x, y);
    guint32 id = 0;
    if (command == "click" && words >> id) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return "clicked";
    }
    std::string state;
    if (std::string text; command == "keys" && std::getline(words >> std::ws, text))
        return give_keys(text);
    if (command == "grab" && words >> state && (state == "off" || state == "on"))
        return grab_keyboard(state == "on");
    if (command == "watcher" && words >> state && (state == "off" || state == "on")) {
        hold_name(kWatcherName, state == "on");
        return "watcher " + state;
    }
    if (command == "host" && words >> state && (state == "off" || state == "on")) {
        host_registered = state == "on";
        emit_watcher_signal(host_registered ? "StatusNotifierHostRegistered"
                                            : "StatusNotifierHostUnregistered");
        return "host " + state;
    }
    if (command == "read-fails") {
        read_fails = true;
        say_item_registered();
        return "read-fails";
    }
    std::string word;
    gint32 entry = 0;
    if (command == "indicator-menu" && words >> word) return indicator_menu(word);
    if (command == "indicator-click" && words >> word >> entry) return indicator_click(word, entry);
    if (command == "indicator-icon" && words >> word) return indicator_icon(word);
    std::size_t count = 0;
    if (command == "menu-flood" && words >> word >> count && (word == "ids" || word == "events"))
        return menu_flood(word, count);
    if (command == "named" && words >> word)
        return std::string("named ") + (name_owned(word) ? "yes" : "no");
    if (command == "focus-away") return focus_away();
    if (command == "focus") return focus_summary();
    if (command == "wm") return window_manager();
    if (command == "workarea") return work_area();
    if (command == "stacking") return stacking();
    int height = 0;
    if (command == "taskbar" && words >> height && height > 0) return task_bar(height);
    if (command == "pixel" && words >> x >> y) return pixel_at(x, y);
    std::string path;
    std::string name;
    if (command == "window" && std::getline(words >> std::ws, name)) return window_summary(name);
    if (command == "class" && std::getline(words >> std::ws, name)) return class_of(name);
    if (command == "black" && std::getline(words >> std::ws, name)) return black(name);
    if (command == "shot" && words >> path && std::getline(words >> std::ws, name))
        return shot(name, path);
    return "unknown command";
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer loop) {
    gchar* text = nullptr;
    if (g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
    std::string line(text);
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    say(answer(line));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "desktop_probe: no display\n";
        return 2;
    }
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        std::cerr << "desktop_probe: no session bus\n";
        return 2;
    }
    paint_wallpaper();
    serve(kWatcherXml, "/StatusNotifierWatcher", on_watcher_call);
    serve(gw::test::kNotificationsInterfaceXml, "/org/freedesktop/Notifications", on_notify);
    hold_name("org.freedesktop.Notifications", true);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    watcher_lists = mode != "--watcher-refuses";
    host_registered = mode != "--watcher-no-host";
    if (mode != "--no-watcher") hold_name(kWatcherName, true);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_input, loop);
    say("ready");
    g_main_loop_run(loop);
    return 0;
}
