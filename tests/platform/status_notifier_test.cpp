// Runs on a private session bus of its own (ctest starts it under dbus-run-session), with a small
// tray watcher written here in place of a desktop panel.
#include "platform/status_notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bus_service.hpp"
#include "tray_item_property.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

// Waits on a condition that another thread makes true, without any fixed sleep.
class Recorder {
  public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    // Whether `entry` has been recorded `count` times within a generous limit.
    bool wait_for(const std::string& entry, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] {
            return std::size_t(std::count(entries_.begin(), entries_.end(), entry)) >= count;
        });
    }
    std::size_t count(const std::string& entry) {
        std::lock_guard lock(mutex_);
        return std::count(entries_.begin(), entries_.end(), entry);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// A tray host's watcher on a connection of its own: records each item that registers and each
// signal items send. Ending it (destruction) makes the watcher vanish from the bus.
class FakeWatcher {
  public:
    explicit FakeWatcher(Recorder& recorder)
        : recorder_(recorder),
          service_({session_bus_address(), kWatcherXml, "/StatusNotifierWatcher", kWatcher, 0,
                    &kVtable, this, [this](GDBusConnection* bus) { listen(bus); }}) {}

  private:
    static std::string session_bus_address() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        std::string text = address ? address : "";
        g_free(address);
        return text;
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        static_cast<FakeWatcher*>(self)->recorder_.add(std::string("registered ") + service);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void listen(GDBusConnection* bus) {
        g_dbus_connection_signal_subscribe(
            bus, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer self) {
                std::string entry = std::string("signal ") + signal;
                // A new label comes with its guide.
                if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
                    const gchar* label = nullptr;
                    const gchar* guide = nullptr;
                    g_variant_get(parameters, "(&s&s)", &label, &guide);
                    entry += std::string(" ") + label + " / " + guide;
                }
                static_cast<FakeWatcher*>(self)->recorder_.add(entry);
            },
            this, nullptr);
    }

    static constexpr GDBusInterfaceVTable kVtable{on_call, nullptr, nullptr, {}};
    Recorder& recorder_;
    BusService service_;
};

// Reads the item's properties and calls it, as a tray host does.
class TrayClient {
  public:
    TrayClient() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
    ~TrayClient() { g_object_unref(bus_); }

    GVariant* property(const std::string& service, const char* name) {
        return test::tray_item_property(bus_, service, name);
    }
    std::string text(const std::string& service, const char* name) {
        GVariant* value = property(service, name);
        if (!value) return "(none)";
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return text;
    }
    bool activate(const std::string& service, int x, int y) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
            g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }

  private:
    GDBusConnection* bus_;
};

class StatusNotifier : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus; ctest runs this under dbus-run-session";
    }
    Recorder recorder;
    TrayClient client;
};

TEST_F(StatusNotifier, RegistersServesTheContentSignalsChangesAndTakesClicks) {
    FakeWatcher watcher(recorder);
    StatusNotifierItem item(
        [this](int x, int y) {
            recorder.add("activate " + std::to_string(x) + "," + std::to_string(y));
        },
        [this](bool found, const std::string& why) {
            recorder.add(found ? "host found" : "host lost: " + why);
        });
    item.update({.pixmaps = {{.width = 2, .height = 1, .argb = {255, 1, 2, 3, 128, 4, 5, 6}},
                             {.width = 4, .height = 2, .argb = std::vector<std::uint8_t>(32, 9)}},
                 .title = "Claude 42% \u2502 Codex 7%",
                 .tooltip = "Claude 42% left"});
    item.start();
    const std::string name = item.bus_name();
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(recorder.wait_for("registered " + name));
    EXPECT_TRUE(recorder.wait_for("host found"));

    GVariant* pixmaps = client.property(name, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps), 2u);  // each size, as given
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + size),
              (std::vector<std::uint8_t>{255, 1, 2, 3, 128, 4, 5, 6}));
    g_variant_unref(bytes);
    g_variant_get_child(pixmaps, 1, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
    EXPECT_EQ(client.text(name, "Title"), "Claude 42% \u2502 Codex 7%");
    EXPECT_EQ(client.text(name, "XAyatanaLabel"), "Claude 42% \u2502 Codex 7%");
    EXPECT_EQ(client.text(name, "XAyatanaLabelGuide"), "Claude 42% \u2502 Codex 7%");
    EXPECT_EQ(client.text(name, "Status"), "Active");
    GVariant* tooltip = client.property(name, "ToolTip");
    ASSERT_TRUE(tooltip);
    const gchar* tip_title = nullptr;
    const gchar* tip_body = nullptr;
    g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &tip_title, &tip_body);
    EXPECT_STREQ(tip_body, "Claude 42% left");
    g_variant_unref(tooltip);

    const TrayContent later{.title = "Claude 17%", .tooltip = "Claude 17% left", .visible = false};
    item.update(later);
    for (const char* signal :
         {"signal NewIcon", "signal NewTitle", "signal NewToolTip", "signal NewStatus",
          "signal XAyatanaNewLabel Claude 17% / Claude 17%"})
        EXPECT_TRUE(recorder.wait_for(signal)) << signal;
    EXPECT_EQ(client.text(name, "Title"), "Claude 17%");
    EXPECT_EQ(client.text(name, "XAyatanaLabel"), "Claude 17%");
    EXPECT_EQ(client.text(name, "Status"), "Passive");
    item.update(later);
    // Signals keep their order: once the next change's has come, none came for the unchanged.
    TrayContent shown_again = later;
    shown_again.visible = true;
    item.update(shown_again);
    ASSERT_TRUE(recorder.wait_for("signal NewStatus", 2));
    EXPECT_EQ(recorder.count("signal NewTitle"), 1u) << "an unchanged content signals nothing";
    EXPECT_EQ(recorder.count("signal XAyatanaNewLabel Claude 17% / Claude 17%"), 1u);

    ASSERT_TRUE(client.activate(name, 1210, -3));
    EXPECT_TRUE(recorder.wait_for("activate 1210,-3"));
}

TEST_F(StatusNotifier, TellsWhenATrayHostGoesAndComesAndRegistersWithEachNewOne) {
    StatusNotifierItem item([](int, int) {},
                            [this](bool found, const std::string& why) {
                                recorder.add(found ? "host found" : "host lost: " + why);
                            });
    item.start();
    const std::string lost = "host lost: no watcher on the session bus";
    ASSERT_TRUE(recorder.wait_for(lost));
    const std::string registered = "registered " + item.bus_name();
    {
        FakeWatcher watcher(recorder);
        EXPECT_TRUE(recorder.wait_for(registered, 1));
        EXPECT_TRUE(recorder.wait_for("host found", 1));
    }
    // The watcher vanished and comes back: the item registers again.
    EXPECT_TRUE(recorder.wait_for(lost, 2));
    FakeWatcher again(recorder);
    EXPECT_TRUE(recorder.wait_for(registered, 2));
    EXPECT_TRUE(recorder.wait_for("host found", 2));
    EXPECT_EQ(recorder.count(lost), 2u);
}

}  // namespace
}  // namespace gw
