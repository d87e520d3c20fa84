#include "platform/notifier.hpp"

#include <gio/gio.h>

#include <memory>

namespace gw {

namespace {

constexpr int kCallTimeoutMs = 5000;

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};

std::string take_error_text(GError* error) {
    std::string text = error ? error->message : "unknown failure";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

std::optional<std::string> DbusNotifier::show(const std::string& title, const std::string& body) {
    GError* error = nullptr;
    std::unique_ptr<GDBusConnection, GObjectUnref<GDBusConnection>> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) return "no session bus: " + take_error_text(error);
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", title.c_str(), body.c_str(),
                      nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) return take_error_text(error);
    g_variant_unref(reply);
    return std::nullopt;
}

}  // namespace gw
