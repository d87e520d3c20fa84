#pragma once

#include <gio/gio.h>

#include <string>

namespace gw::test {

// A property of the StatusNotifierItem served by `service` on `bus`, as a tray host reads it; null
// when no item is registered yet or it does not answer within 5 s. The caller owns the value.
inline GVariant* tray_item_property(GDBusConnection* bus, const std::string& service,
                                    const char* name) {
    if (service.empty()) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

}  // namespace gw::test
