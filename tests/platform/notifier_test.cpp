/*
 * Runs the D-Bus notifier against a private session bus, on which a fake server plays the desktop.
 * The bus starts before the first test and its address goes into the environment, where the
 * notifier finds it. A shown notification travels over the bus to the fake server, which records
 * it and answers with a number; a click goes back as a signal carrying that number, which the
 * notifier must turn into the caller's own id. Calls and signals arrive on other threads, so what
 * they record is guarded by a mutex, a promise or an atomic.
 */
#include "platform/notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "bus_service.hpp"
#include "notifications_interface.hpp"

namespace gw {
namespace {

// A session bus of the test's own, so that no notification reaches the machine's desktop.
class PrivateSessionBus : public ::testing::Environment {
  public:
    void SetUp() override {
        // With --fork the daemon goes on in the background while the started process ends, so
        // pclose below does not wait for the bus itself.
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        ASSERT_NE(out, nullptr);
        char line[512] = {};
        // The address comes on the first line and the process id on the second, so the reads must
        // keep this order.
        ASSERT_NE(fgets(line, sizeof line, out), nullptr);
        address = line;
        // Cuts the newline that fgets keeps, which would otherwise become part of the address.
        address.erase(address.find_last_not_of('\n') + 1);
        ASSERT_NE(fgets(line, sizeof line, out), nullptr);
        pid = std::atoi(line);
        pclose(out);
        // Must be set before anything connects to the session bus, since GLib takes the address
        // from here.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override {
        // The id is still 0 if the daemon never started, and kill with 0 would signal the test's
        // own process group.
        if (pid > 0) kill(pid, SIGTERM);
    }

    static inline std::string address;
    static inline int pid = 0;
};

// Registered while globals are initialised, so the bus is up before the first test runs.
// GoogleTest owns the environment and deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// A desktop notification server on the private bus that records what it is asked to show and
// answers each notification with the next number.
class FakeNotificationServer {
  public:
    struct Shown {
        std::string app_name, icon, title, body, sound{}, id_hint{}, desktop_entry{};
        std::vector<std::string> actions{};
    };

    FakeNotificationServer()
        : service_({PrivateSessionBus::address, test::kNotificationsInterfaceXml,
                    "/org/freedesktop/Notifications", "org.freedesktop.Notifications", 4u, &kVtable,
                    this}) {}

    // Signals, as a desktop does, that the default action of a notification was chosen. There is
    // no destination, so every listener on the bus gets it and has to sort out its own numbers;
    // the flush sends it before the call returns.
    void click(guint32 server_id) {
        g_dbus_connection_emit_signal(service_.connection(), nullptr,
                                      "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", server_id, "default"), nullptr);
        g_dbus_connection_flush_sync(service_.connection(), nullptr, nullptr);
    }
    // Each notification is clicked as soon as it is answered, as a user quicker than any could.
    void click_at_once() { click_at_once_ = true; }
    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

  private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* server = static_cast<FakeNotificationServer*>(self);
        const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        // The "&s" strings point into the parameters and are not freed. The actions iterator and
        // the hints are handed over, so both are released below.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body,
                      &actions, &hints, &timeout);
        // Copies the borrowed strings, so the record outlives the call.
        Shown shown{.app_name = app, .icon = icon, .title = title, .body = body};
        const gchar* action = nullptr;
        while (g_variant_iter_loop(actions, "&s", &action))
            shown.actions.emplace_back(action);
        g_variant_iter_free(actions);
        const gchar* text = nullptr;
        // The hint strings are borrowed from the dictionary and must be copied before it is
        // released. A missing hint leaves its field empty.
        if (g_variant_lookup(hints, "sound-name", "&s", &text)) shown.sound = text;
        if (g_variant_lookup(hints, "x-gaugewatch-id", "&s", &text)) shown.id_hint = text;
        if (g_variant_lookup(hints, "desktop-entry", "&s", &text)) shown.desktop_entry = text;
        g_variant_unref(hints);
        guint32 number = 0;
        {
            std::lock_guard lock(server->mutex_);
            server->shown_.push_back(std::move(shown));
            // Counted after the push, so the first notification is number 41 and the second 42;
            // the lock keeps number and record in step.
            number = static_cast<guint32>(server->shown_.size()) + 40;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", number));
        // Sent right behind the answer, with the mutex already released, so the click can reach
        // the notifier before it has noted the number.
        if (server->click_at_once_) server->click(number);
    }

    static constexpr GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};
    BusService service_;
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::atomic<bool> click_at_once_ = false;
};

// No fake server exists here, so nobody on the private bus owns the notification service's name,
// and the failure must mention it.
TEST(DbusNotifier, AskingWithoutANotificationServerFails) {
    DbusNotifier notifier("Gaugewatch", "com.gaugewatch.meterlacing");
    const auto failure = notifier.show({"gaugewatch-1", "t", "b"});
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("org.freedesktop.Notifications"), std::string::npos) << *failure;
}

TEST(DbusNotifier, ShowsTitleAndBodyWithTheProgramsIconAndEntryTheDefaultSoundAndADefaultAction) {
    FakeNotificationServer server;
    DbusNotifier notifier("Gaugewatch", "com.gaugewatch.meterlacing");
    EXPECT_EQ(
        notifier.show({"gaugewatch-1765886400123", "Claude Code: 5-hour limit \u23f0", "8% left."}),
        std::nullopt);
    const auto shown = server.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].app_name, "Gaugewatch");
    EXPECT_EQ(shown[0].icon, "com.gaugewatch.meterlacing");
    EXPECT_EQ(shown[0].desktop_entry, "com.gaugewatch.meterlacing");
    EXPECT_EQ(shown[0].title, "Claude Code: 5-hour limit \u23f0");
    EXPECT_EQ(shown[0].body, "8% left.");
    EXPECT_EQ(shown[0].sound, "message-new-instant");
    // The caller's id travels as a hint of its own, apart from the number the server hands out.
    EXPECT_EQ(shown[0].id_hint, "gaugewatch-1765886400123");
    ASSERT_FALSE(shown[0].actions.empty());
    EXPECT_EQ(shown[0].actions[0], "default");
}

TEST(DbusNotifier, AClickOnOneOfItsNotificationsIsPassedOnAndOthersAreNot) {
    FakeNotificationServer server;
    DbusNotifier notifier("Gaugewatch", "com.gaugewatch.meterlacing");
    std::promise<std::string> clicked;
    std::atomic<int> clicks = 0;
    notifier.listen_for_clicks([&](const std::string& id) {
        // A promise can be set only once and throws the second time, so only the first click is
        // kept; were number 7 passed on, it would be the one kept.
        if (++clicks == 1) clicked.set_value(id);
    });
    ASSERT_EQ(notifier.show({"gaugewatch-1", "t", "b"}), std::nullopt);  // number 41
    server.click(7);   // another program's notification comes first
    server.click(41);  // then ours: signals arrive in order
    auto first = clicked.get_future();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(first.get(), "gaugewatch-1");
}

// The click's signal and the answer to the notification are taken on different threads: the
// click may be handled before the answer that gave its number is recorded, and must not be lost.
TEST(DbusNotifier, AClickThatComesWithTheAnswerIsPassedOn) {
    FakeNotificationServer server;
    server.click_at_once();
    DbusNotifier notifier("Gaugewatch", "com.gaugewatch.meterlacing");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> clicked;
    notifier.listen_for_clicks([&](const std::string& id) {
        std::lock_guard lock(mutex);
        clicked.push_back(id);
        changed.notify_all();
    });
    // Which thread wins differs from one round to the next, so the exchange is repeated to give
    // both orders a chance.
    constexpr int kShown = 20;
    for (int i = 0; i < kShown; ++i)
        ASSERT_EQ(notifier.show({"gaugewatch-" + std::to_string(i), "t", "b"}), std::nullopt);
    std::unique_lock lock(mutex);
    // Gives up after 30 seconds, so a lost click fails the size check below instead of hanging;
    // the lock is held again afterwards for reading the list.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return clicked.size() == kShown; });
    ASSERT_EQ(clicked.size(), std::size_t{kShown});
    for (int i = 0; i < kShown; ++i)
        EXPECT_EQ(clicked[i], "gaugewatch-" + std::to_string(i));
}

}  // namespace
}  // namespace gw
