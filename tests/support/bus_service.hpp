#pragma once

#include <gio/gio.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

namespace gw {

// A D-Bus service written for a test, on a connection and a thread of its own: it serves one
// interface at one object path, owns a name on the bus, and runs until it is destroyed, when it
// closes its connection so that the name vanishes from the bus at once.
class BusService {
  public:
    struct Spec {
        std::string address;  // the bus to join
        const char* interface_xml;
        const char* object_path;
        const char* name;
        guint name_flags = 0;  // RequestName's flags
        const GDBusInterfaceVTable* vtable;
        gpointer user_data;
        // Runs on the service's thread once connected, before the name is requested.
        std::function<void(GDBusConnection*)> on_connected = {};
    };

    explicit BusService(Spec spec) : spec_(std::move(spec)) {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        started.wait();
    }
    ~BusService() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // The service's connection, for signals it sends; valid while it runs.
    GDBusConnection* connection() const { return connection_; }

  private:
    void run(std::promise<void>& ready) {
        g_main_context_push_thread_default(context_);
        connection_ = g_dbus_connection_new_for_address_sync(
            spec_.address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(spec_.interface_xml, nullptr);
        g_dbus_connection_register_object(connection_, spec_.object_path, node->interfaces[0],
                                          spec_.vtable, spec_.user_data, nullptr, nullptr);
        if (spec_.on_connected) spec_.on_connected(connection_);
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", spec_.name, spec_.name_flags), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned) g_variant_unref(owned);
        ready.set_value();
        g_main_loop_run(loop_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
    }

    Spec spec_;
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
};

}  // namespace gw
