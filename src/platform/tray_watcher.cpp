/*
 * Keeps one status item registered with whichever watcher owns the well-known bus name, and turns
 * what that watcher answers into shown or not shown reports. A watcher's arrival leads to a signal
 * subscription, then registration, then a first read of its properties; its signals and the
 * listing deadline each cause another read. Each read's answer is weighed against the deadline and
 * the last report, and a change goes out through one function that drops repeats. Calls are
 * asynchronous, so each carries the number of the watcher it was meant for, and an answer is
 * ignored once that number has moved on.
 */
#include "platform/tray_watcher.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/tray_watcher_view.hpp"

namespace gw {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

struct TrayWatcher::Impl {
    Handlers handlers;
    std::chrono::milliseconds listing_wait;
    GDBusConnection* bus = nullptr;
    GMainContext* context = nullptr;
    guint watch_id = 0;
    // The watcher now on the bus (counted, so that an answer meant for one that has gone is
    // dropped), its signals, and whether its host's time to list the item has run out.
    std::uint64_t watcher = 0;
    guint watcher_signals = 0;
    GSource* listing_deadline = nullptr;
    bool listing_due = false;
    // Empty until the first report, so a first "not shown" counts as a change and is told.
    std::optional<bool> host_found;

    Impl(Handlers given, std::chrono::milliseconds wait)
        : handlers(std::move(given)), listing_wait(wait) {}

    // Compares the state alone: a second "not shown" with another reason is not told. The new
    // state is stored before the handler runs, so a handler that calls back in already meets it.
    void tell_host(bool found, const std::string& why = {}) {
        if (host_found == found) return;
        host_found = found;
        handlers.shown_changed(found, why);
    }

    // An asynchronous call's answer, for the watcher that was on the bus when it was asked.
    struct Pending {
        Impl* impl;
        std::uint64_t watcher;
        bool current() const { return impl->watcher == watcher; }
    };

    // `done` receives the new Pending as its data and must take ownership of it, as both callers
    // do with a unique_ptr.
    void call_watcher(const char* interface, const char* method, GVariant* arguments,
                      const GVariantType* reply_type, GAsyncReadyCallback done) {
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, interface, method, arguments,
                               reply_type, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, done,
                               new Pending{this, watcher});
    }

    void register_with_watcher() {
        call_watcher(kWatcherName, "RegisterStatusNotifierItem",
                     g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
                     [](GObject* source, GAsyncResult* result, gpointer data) {
                         const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                         GError* error = nullptr;
                         // The call is finished even for a watcher that has gone, because the
                         // reply or error it hands over has to be freed; only acting on it depends
                         // on `current`.
                         GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source),
                                                                         result, &error);
                         if (reply) g_variant_unref(reply);
                         if (pending->current()) pending->impl->registered(error);
                         if (error) g_error_free(error);
                     });
    }

    void registered(const GError* error) {
        if (error) return tell_host(false, error->message);
        // The wait starts once the watcher has accepted the registration, not when it was asked. A
        // refused registration starts no timer and reads nothing.
        listing_deadline = g_timeout_source_new(static_cast<guint>(listing_wait.count()));
        g_source_set_callback(
            listing_deadline,
            [](gpointer self) {
                auto& impl = *static_cast<Impl*>(self);
                // The pointer is cleared as the reference is dropped, so a later `forget_watcher`
                // does not touch a spent timer; the returned G_SOURCE_REMOVE takes it off the
                // context.
                g_source_unref(std::exchange(impl.listing_deadline, nullptr));
                // Set before the read, so that its answer, and that of a read still under way, is
                // judged with the time already up.
                impl.listing_due = true;
                impl.read_listing();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(listing_deadline, context);
        read_listing();
    }

    // Reads all the watcher's properties at once, so that its list and its host are of one moment.
    void read_listing() {
        call_watcher(
            "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kWatcherName),
            G_VARIANT_TYPE("(a{sv})"), [](GObject* source, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (pending->current()) pending->impl->listing_read(reply, error);
                if (reply) g_variant_unref(reply);
                if (error) g_error_free(error);
            });
    }

    // What the watcher's answer says of the item, told when it changes what is known; a read
    // that failed is told as such.
    void listing_read(GVariant* reply, const GError* error) {
        std::optional<TrayWatcherView> view;
        if (reply) {
            GVariant* properties = g_variant_get_child_value(reply, 0);
            view = tray_watcher_view(properties, g_dbus_connection_get_unique_name(bus));
            g_variant_unref(properties);
        }
        const std::string failure = error ? error->message : "no list of its items in its answer";
        // Told for each read that gives no view, even when the shown state does not change.
        if (!view) handlers.listing_unread(failure);
        // None means there is nothing new to tell, for instance after a failed read.
        const auto shown = shown_after_read(view, listing_due, host_found);
        if (!shown) return;
        if (*shown) return tell_host(true);
        // The reasons are tested in this order: no view at all, then listed but without a host,
        // then not listed.
        tell_host(false, !view ? "the tray host does not say which items it shows (" + failure + ")"
                         : view->listed ? "the watcher has no tray host to show the item"
                                        : "the tray host did not take the item");
    }

    void watcher_appeared(const gchar* owner) {
        forget_watcher();
        // Subscribed before registering, so a change the registration sets off is not missed. The
        // sender is the owner's unique name, which keeps out signals from a previous owner; the
        // null filters let through whatever this one emits.
        watcher_signals = g_dbus_connection_signal_subscribe(
            bus, owner, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer self) { static_cast<Impl*>(self)->read_listing(); },
            this, nullptr);
        register_with_watcher();
    }

    void forget_watcher() {
        // Outstanding calls are not cancelled; raising the number makes their answers stale.
        // `host_found` stays, so a new watcher that leads to the same state causes no second
        // report.
        ++watcher;
        listing_due = false;
        if (watcher_signals != 0) g_dbus_connection_signal_unsubscribe(bus, watcher_signals);
        watcher_signals = 0;
        if (listing_deadline) {
            // Destroying takes the timer off the context so it cannot fire; the unref then gives
            // up the reference held here.
            g_source_destroy(listing_deadline);
            g_source_unref(std::exchange(listing_deadline, nullptr));
        }
    }

    void watch(GDBusConnection* on, GMainContext* in) {
        bus = on;
        context = in;
        // GLib calls one of the two handlers for the state at the start as well, so a bus without
        // a watcher is reported too. The watch stays on after a watcher leaves, and the next one
        // is registered with afresh.
        watch_id = g_bus_watch_name_on_connection(
            bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
                static_cast<Impl*>(self)->watcher_appeared(owner);
            },
            [](GDBusConnection*, const gchar*, gpointer self) {
                auto& impl = *static_cast<Impl*>(self);
                impl.forget_watcher();
                impl.tell_host(false, "no watcher on the session bus");
            },
            this, nullptr);
    }

    void stop() {
        // No bus means never started or already stopped, so a repeated call does nothing. `bus` is
        // cleared last because `forget_watcher` needs it to unsubscribe.
        if (!bus) return;
        forget_watcher();
        if (watch_id != 0) g_bus_unwatch_name(watch_id);
        watch_id = 0;
        bus = nullptr;
    }
};

TrayWatcher::TrayWatcher(Handlers handlers, std::chrono::milliseconds listing_wait)
    : impl_(std::make_unique<Impl>(std::move(handlers), listing_wait)) {}

TrayWatcher::~TrayWatcher() = default;

void TrayWatcher::watch(GDBusConnection* bus, GMainContext* context) {
    impl_->watch(bus, context);
}

void TrayWatcher::stop() {
    impl_->stop();
}

void TrayWatcher::not_shown(const std::string& why) {
    impl_->tell_host(false, why);
}

}  // namespace gw
