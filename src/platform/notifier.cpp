#include "platform/notifier.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>

namespace gw {

namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
// The desktop's sound for a message that arrives now (freedesktop sound naming).
constexpr const char* kDefaultSound = "message-new-instant";
// Enough to recognise a click on any notification still on screen or in the list.
constexpr std::size_t kRememberedNotifications = 64;

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
using BusConnection = std::unique_ptr<GDBusConnection, GObjectUnref<GDBusConnection>>;

std::string take_error_text(GError* error) {
    std::string text = error ? error->message : "unknown failure";
    if (error) g_error_free(error);
    return text;
}

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
GVariant* notify_arguments(const std::string& app_name, const std::string& app_id,
                           const Notification& notification) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", app_name.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kDefaultSound));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
    g_variant_builder_add(&hints, "{sv}", "x-gaugewatch-id",
                          g_variant_new_string(notification.id.c_str()));
    return g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, app_id.c_str(),
                         notification.title.c_str(), notification.body.c_str(), &actions, &hints,
                         -1);
}

}  // namespace

// A thread with a GLib main loop of its own that receives the desktop's ActionInvoked signals.
struct DbusNotifier::ClickListener {
    DbusNotifier* owner = nullptr;
    std::function<void(const std::string& id)> clicked;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    // Kept once the listener is subscribed (or has found no bus), so that no click is missed.
    std::promise<void> ready;

    ~ClickListener() {
        if (thread.joinable()) {
            // Queued on the loop's own context, so a loop that has not started yet still ends.
            GSource* stop = g_idle_source_new();
            g_source_set_callback(
                stop,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop, nullptr);
            g_source_attach(stop, context);
            g_source_unref(stop);
            thread.join();
        }
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer self) {
        auto* listener = static_cast<ClickListener*>(self);
        guint32 server_id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &server_id, &action);
        // Whichever action it was, a click is a click; other programs' notifications stay out.
        (void)action;
        if (const auto id = listener->owner->id_of(server_id)) listener->clicked(*id);
    }

    void run() {
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        BusConnection bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!bus) {
            // Without a session bus no notification is shown either; `show` reports that.
            g_clear_error(&error);
            g_main_context_pop_thread_default(context);
            ready.set_value();
            return;
        }
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus.get(), kService, kService, "ActionInvoked", kObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_action, this, nullptr);
        ready.set_value();
        g_main_loop_run(loop);
        g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        g_main_context_pop_thread_default(context);
    }
};

DbusNotifier::DbusNotifier(std::string app_name, std::string app_id)
    : app_name_(std::move(app_name)), app_id_(std::move(app_id)) {}

DbusNotifier::~DbusNotifier() = default;

void DbusNotifier::listen_for_clicks(std::function<void(const std::string& id)> clicked) {
    if (listener_) return;
    listener_ = std::make_unique<ClickListener>();
    listener_->owner = this;
    listener_->clicked = std::move(clicked);
    auto subscribed = listener_->ready.get_future();
    listener_->thread = std::thread([listener = listener_.get()] { listener->run(); });
    subscribed.wait();
}

std::optional<std::string> DbusNotifier::known_id(std::uint32_t server_id) const {
    const auto found = std::find_if(shown_.begin(), shown_.end(),
                                    [&](const auto& entry) { return entry.first == server_id; });
    if (found == shown_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> DbusNotifier::id_of(std::uint32_t server_id) const {
    std::unique_lock lock(mutex_);
    // A click at once can overtake the answer that gave its number: the answer is taken on the
    // thread that asked, the click on the listener's. It waits for the answers still coming.
    recorded_.wait_for(lock, std::chrono::milliseconds(kCallTimeoutMs),
                       [&] { return showing_ == 0 || known_id(server_id); });
    return known_id(server_id);
}

void DbusNotifier::begin_showing() {
    std::lock_guard lock(mutex_);
    ++showing_;
}

void DbusNotifier::end_showing(std::optional<std::uint32_t> server_id, const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        --showing_;
        if (server_id) {
            shown_.emplace_back(*server_id, id);
            if (shown_.size() > kRememberedNotifications) shown_.pop_front();
        }
    }
    recorded_.notify_all();
}

std::optional<std::string> DbusNotifier::show(const Notification& notification) {
    GError* error = nullptr;
    BusConnection bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) return "no session bus: " + take_error_text(error);
    begin_showing();
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), kService, kObjectPath, kService, "Notify",
        notify_arguments(app_name_, app_id_, notification), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        end_showing(std::nullopt, notification.id);
        return take_error_text(error);
    }
    guint32 server_id = 0;
    g_variant_get(reply, "(u)", &server_id);
    g_variant_unref(reply);
    end_showing(server_id, notification.id);
    return std::nullopt;
}

}  // namespace gw
