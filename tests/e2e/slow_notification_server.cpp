// A desktop notification server that takes its time: it owns org.freedesktop.Notifications on
// the session bus, answers each Notify only after DELAY_MS, and runs PROGRAM meanwhile, passing
// SIGTERM on to it and ending with it. It says "notify received" and "notify answered" on its
// standard error.
//   slow_notification_server DELAY_MS -- PROGRAM [ARGUMENT...]
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "notifications_interface.hpp"

extern char** environ;

namespace {

guint delay_ms = 0;
pid_t program = 0;
GMainLoop* loop = nullptr;
int program_status = 1;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
    std::fputs("notify received\n", stderr);
    g_timeout_add(
        delay_ms,
        [](gpointer call) -> gboolean {
            g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(call),
                                                  g_variant_new("(u)", 1u));
            std::fputs("notify answered\n", stderr);
            return G_SOURCE_REMOVE;
        },
        invocation);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fputs("usage: slow_notification_server DELAY_MS -- PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    delay_ms = static_cast<guint>(std::atoi(argv[1]));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 3;
    GDBusNodeInfo* info =
        g_dbus_node_info_new_for_xml(gw::test::kNotificationsInterfaceXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(info);  // the registration keeps its own reference to the interface
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (!owned) return 3;
    g_variant_unref(owned);

    if (posix_spawn(&program, argv[3], nullptr, nullptr, argv + 3, environ) != 0) return 4;
    loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer) -> gboolean {
            kill(program, SIGTERM);
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    g_child_watch_add(
        program,
        [](GPid, gint status, gpointer) {
            program_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            g_main_loop_quit(loop);
        },
        nullptr);
    g_main_loop_run(loop);
    return program_status;
}
