// Runs on a private session bus of its own (ctest starts it under dbus-run-session), with a small
// tray watcher written here in place of a desktop panel.
#include "platform/status_notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bus_service.hpp"
#include "temp_home.hpp"
#include "tray_item_property.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";
// A watcher that keeps no list of its items for others to read.
constexpr const char* kListlessWatcherXml = R"xml(<node>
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
    // Whether an entry that begins with `start` has been recorded within a generous limit.
    bool wait_for_start(const std::string& start) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] {
            return std::ranges::any_of(
                entries_, [&](const std::string& entry) { return entry.starts_with(start); });
        });
    }
    std::size_t count(const std::string& entry) {
        std::lock_guard lock(mutex_);
        return std::count(entries_.begin(), entries_.end(), entry);
    }
    std::size_t count_starting(const std::string& start) {
        std::lock_guard lock(mutex_);
        return std::ranges::count_if(
            entries_, [&](const std::string& entry) { return entry.starts_with(start); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// How a tray host's watcher meets an item that registers.
enum class Host {
    // Answers the registration and lists the item, as a host that shows it does.
    shows,
    // Answers the registration and lists nothing, as a host that finds the item lacking does.
    lists_nothing,
    // Answers the registration with an error.
    refuses,
    // Answers the registration and keeps no list to read.
    keeps_no_list,
};

// A tray host's watcher on a connection of its own: records each item that registers and each
// signal items send, lists the registered items while it shows them (`listing`), as `host` says,
// and says whether a host is registered with it. Ending it (destruction) makes the watcher vanish
// from the bus.
class FakeWatcher {
  public:
    explicit FakeWatcher(Recorder& recorder, Host host = Host::shows)
        : recorder_(recorder),
          refuses_(host == Host::refuses),
          keeps_list_(host != Host::keeps_no_list),
          listing_(host == Host::shows),
          service_({session_bus_address(), keeps_list_ ? kWatcherXml : kListlessWatcherXml,
                    "/StatusNotifierWatcher", kWatcher, 0, &kVtable, this,
                    [this](GDBusConnection* bus) { listen(bus); }}) {}

    // Starts or stops listing the items, and says so with `signal` (of any interface: an
    // indicator service tells of a taken item in a signal of its own).
    void set_listing(bool listing, const char* interface, const char* signal) {
        listing_ = listing;
        emit(interface, signal, g_variant_new("(s)", "an item"));
    }
    // A host registers with the watcher or leaves it, which the watcher signals unless told not to.
    void set_host(bool registered, bool signalled = true) {
        host_ = registered;
        if (signalled)
            emit(kWatcher,
                 registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered");
    }
    // Its next `count` reads of its properties fail, as a busy watcher's time out.
    void fail_reads(int count) { failing_reads_ = count; }
    // Says that its list changed, in the property change that some watchers send.
    void tell_properties_changed() {
        emit("org.freedesktop.DBus.Properties", "PropertiesChanged",
             g_variant_new_parsed("(%s, @a{sv} {}, @as [])", kWatcher));
    }

  private:
    static std::string session_bus_address() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        std::string text = address ? address : "";
        g_free(address);
        return text;
    }

    void emit(const char* interface, const char* signal, GVariant* arguments = nullptr) {
        g_dbus_connection_emit_signal(service_.connection(), nullptr, "/StatusNotifierWatcher",
                                      interface, signal, arguments, nullptr);
        g_dbus_connection_flush_sync(service_.connection(), nullptr, nullptr);
    }

    // The properties are answered here too (no getter is given), so that a read can fail.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        auto& watcher = *static_cast<FakeWatcher*>(self);
        if (std::string_view(interface) == "org.freedesktop.DBus.Properties")
            return watcher.answer_properties(method, invocation);
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        {
            std::lock_guard lock(watcher.mutex_);
            watcher.items_.push_back(std::string(service) + "/StatusNotifierItem");
        }
        watcher.recorder_.add(std::string("registered ") + service);
        if (watcher.refuses_)
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.Failed", "the item lacks what I need");
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void answer_properties(std::string_view method, GDBusMethodInvocation* invocation) {
        if (failing_reads_ > 0) {
            --failing_reads_;
            recorder_.add("read failed");
            return g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.NoReply", "the watcher is busy");
        }
        if (method != "GetAll")
            return g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.NotSupported", "only GetAll");
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        if (keeps_list_) {
            std::lock_guard lock(mutex_);
            std::vector<const gchar*> listed;
            if (listing_)
                for (const std::string& item : items_)
                    listed.push_back(item.c_str());
            g_variant_builder_add(&properties, "{sv}", "RegisteredStatusNotifierItems",
                                  g_variant_new_strv(listed.data(), gssize(listed.size())));
            g_variant_builder_add(&properties, "{sv}", "IsStatusNotifierHostRegistered",
                                  g_variant_new_boolean(host_));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &properties));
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
    std::mutex mutex_;
    std::vector<std::string> items_;
    const bool refuses_;
    const bool keeps_list_;
    std::atomic<bool> listing_;
    std::atomic<bool> host_ = true;
    std::atomic<int> failing_reads_ = 0;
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

    // A call of the item's menu, as an indicator makes it; null when it is refused, and why in
    // `refusal` when one is given. The bus library alone takes seconds to carry a call of a
    // million entries on a loaded machine, so the wait is long: it only bounds a call never
    // answered.
    GVariant* menu_call(const std::string& service, const char* method, GVariant* arguments,
                        const char* reply_type, std::string* refusal = nullptr) {
        GVariant* path = property(service, "Menu");
        if (!path) return nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, service.c_str(), g_variant_get_string(path, nullptr), "com.canonical.dbusmenu",
            method, arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 60'000, nullptr,
            &error);
        g_variant_unref(path);
        if (error) {
            if (refusal) *refusal = error->message;
            g_error_free(error);
        }
        return reply;
    }

  private:
    GDBusConnection* bus_;
};

bool is_png(const std::optional<std::string>& file) {
    return file && file->starts_with("\x89PNG\r\n\x1a\n");
}

// The width and height a PNG file's header gives ("WxH"); "not a PNG" for any other file.
std::string png_size(const std::optional<std::string>& file) {
    if (!is_png(file) || file->size() < 24 || file->compare(12, 4, "IHDR") != 0) return "not a PNG";
    const auto number = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t byte = at; byte < at + 4; ++byte)
            value = value << 8 | static_cast<std::uint8_t>((*file)[byte]);
        return std::to_string(value);
    };
    return number(16) + "x" + number(20);
}

class StatusNotifier : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus; ctest runs this under dbus-run-session";
    }
    // Handlers that record what the item hands on.
    StatusNotifierItem::Handlers recording() {
        return {
            .activate =
                [this](int x, int y) {
                    recorder.add("activate " + std::to_string(x) + "," + std::to_string(y));
                },
            .menu_entry_chosen = [this] { recorder.add("menu entry chosen"); },
            .shown_changed =
                [this](bool found, const std::string& why) {
                    recorder.add(found ? "host found" : "host lost: " + why);
                },
            .listing_unread = [this](const std::string& why) { recorder.add("unread: " + why); },
            .icon_not_written =
                [this](const std::string& why) { recorder.add("icon not written: " + why); }};
    }
    // Where the item writes its icon for the trays that load it by name.
    std::vector<std::filesystem::path> icon_folders() const { return {home.path() / "icons"}; }

    test::TempHome home;
    Recorder recorder;
    TrayClient client;
};

TEST_F(StatusNotifier, RegistersServesTheContentSignalsChangesAndTakesClicks) {
    FakeWatcher watcher(recorder);
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording());
    item.update({.pixmaps = {{.width = 2, .height = 1, .argb = {255, 1, 2, 3, 128, 4, 5, 6}},
                             {.width = 4, .height = 2, .argb = std::vector<std::uint8_t>(32, 9)}},
                 .square_icon = {.width = 3, .height = 3, .argb = std::vector<std::uint8_t>(36, 7)},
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
    // The trays that load an icon by name find the square image as a PNG in the theme path, a
    // folder of its own.
    const std::string icon = client.text(name, "IconName");
    EXPECT_EQ(client.text(name, "IconThemePath"), (home.path() / "icons" / icon).string());
    EXPECT_EQ(png_size(home.read("icons/" + icon + "/" + icon + ".png")), "3x3") << icon;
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
    EXPECT_EQ(client.text(name, "IconName"), "") << "no image, no icon";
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
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording());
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

TEST_F(StatusNotifier, IsShownOnlyWhileTheWatcherListsIt) {
    FakeWatcher watcher(recorder, Host::lists_nothing);
    // A host that has not listed the item this long after its registration does not show it.
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording(), 50ms);
    item.start();
    ASSERT_TRUE(recorder.wait_for("registered " + item.bus_name()));
    EXPECT_TRUE(recorder.wait_for("host lost: the tray host did not take the item"));
    EXPECT_EQ(recorder.count("host found"), 0u);

    // It takes the item later and says so, in the watcher's signal or in one of its own.
    watcher.set_listing(true, "org.ayatana.indicator.application.service", "ApplicationAdded");
    EXPECT_TRUE(recorder.wait_for("host found"));
    watcher.set_listing(false, kWatcher, "StatusNotifierItemUnregistered");
    EXPECT_TRUE(recorder.wait_for("host lost: the tray host did not take the item", 2));
    watcher.set_listing(true, kWatcher, "StatusNotifierItemRegistered");
    EXPECT_TRUE(recorder.wait_for("host found", 2));
}

TEST_F(StatusNotifier, AHostThatListsTheItemInItsTimeShowsIt) {
    FakeWatcher watcher(recorder, Host::lists_nothing);
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording(), 1h);
    item.start();
    ASSERT_TRUE(recorder.wait_for("registered " + item.bus_name()));
    // Its check of the item's properties takes a while: the item waits for its word.
    watcher.set_listing(true, kWatcher, "StatusNotifierItemRegistered");
    EXPECT_TRUE(recorder.wait_for("host found"));
    EXPECT_EQ(recorder.count("host lost: the tray host did not take the item"), 0u);
}

// A host that refuses the registration, or whose watcher keeps no list to tell whether it shows
// the item, does not show it, and says why.
TEST_F(StatusNotifier, AHostThatRefusesTheItemOrListsNoItemsDoesNotShowIt) {
    {
        FakeWatcher watcher(recorder, Host::refuses);
        StatusNotifierItem item("Gaugewatch", icon_folders(), recording(), 1h);
        item.start();
        ASSERT_TRUE(recorder.wait_for("registered " + item.bus_name()));
        EXPECT_TRUE(
            recorder.wait_for("host lost: GDBus.Error:org.freedesktop.DBus.Error.Failed: the item "
                              "lacks what I need"));
    }
    FakeWatcher watcher(recorder, Host::keeps_no_list);
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording(), 50ms);
    item.start();
    ASSERT_TRUE(recorder.wait_for("registered " + item.bus_name()));
    EXPECT_TRUE(recorder.wait_for(
        "host lost: the tray host does not say which items it shows (no list of its items in "
        "its answer)"));
    EXPECT_EQ(recorder.count("host found"), 0u);
}

// A watcher started on its own (a desktop's tray service with no panel) lists every item but
// has no host to show them: the item counts as shown only while a host is registered, as the
// watcher's signals and property changes tell.
TEST_F(StatusNotifier, IsShownOnlyWhileAHostIsRegisteredWithTheWatcher) {
    FakeWatcher watcher(recorder);
    watcher.set_host(false);
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording(), 50ms);
    item.start();
    ASSERT_TRUE(recorder.wait_for("registered " + item.bus_name()));
    EXPECT_TRUE(recorder.wait_for("host lost: the watcher has no tray host to show the item"));
    EXPECT_EQ(recorder.count("host found"), 0u);

    watcher.set_host(true);
    EXPECT_TRUE(recorder.wait_for("host found"));
    watcher.set_host(false);
    EXPECT_TRUE(recorder.wait_for("host lost: the watcher has no tray host to show the item", 2));
    watcher.set_host(true);
    EXPECT_TRUE(recorder.wait_for("host found", 2));
    // The host goes and comes, and the watcher tells only in its properties' change.
    watcher.set_host(false, false);
    watcher.tell_properties_changed();
    EXPECT_TRUE(recorder.wait_for("host lost: the watcher has no tray host to show the item", 3));
    watcher.set_host(true, false);
    watcher.tell_properties_changed();
    EXPECT_TRUE(recorder.wait_for("host found", 3));
}

// A read of the watcher that fails or times out says nothing of what the tray shows: an item
// shown stays shown, one not shown stays not shown, and the next read that succeeds tells.
TEST_F(StatusNotifier, AReadThatFailsChangesNothing) {
    FakeWatcher watcher(recorder);
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording(), 50ms);
    item.start();
    ASSERT_TRUE(recorder.wait_for("host found"));
    const std::string unread =
        "unread: GDBus.Error:org.freedesktop.DBus.Error.NoReply: the watcher is busy";
    watcher.fail_reads(1);
    watcher.set_listing(true, kWatcher, "StatusNotifierItemRegistered");
    ASSERT_TRUE(recorder.wait_for(unread));

    watcher.set_host(false);
    ASSERT_TRUE(recorder.wait_for("host lost: the watcher has no tray host to show the item"));
    watcher.fail_reads(1);
    watcher.set_listing(true, kWatcher, "StatusNotifierItemRegistered");
    ASSERT_TRUE(recorder.wait_for(unread, 2));
    // The failed reads were answered before this one, which finds the host back.
    watcher.set_host(true, false);
    watcher.tell_properties_changed();
    ASSERT_TRUE(recorder.wait_for("host found", 2));
    EXPECT_EQ(recorder.count_starting("host lost: "), 1u) << "the failed reads told nothing";
    EXPECT_EQ(recorder.count("host found"), 2u);
}

// At the end of the host's time, an item that no read has shown counts as not shown, also when
// the reads failed; a failed read before it waits for the host.
TEST_F(StatusNotifier, AnItemNoReadShowedByTheHostsTimeIsNotShown) {
    FakeWatcher watcher(recorder);
    watcher.fail_reads(1000);
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording(), 50ms);
    item.start();
    EXPECT_TRUE(recorder.wait_for_start(
        "host lost: the tray host does not say which items it shows (GDBus.Error:"));
    watcher.fail_reads(0);
    watcher.set_listing(true, kWatcher, "StatusNotifierItemRegistered");
    EXPECT_TRUE(recorder.wait_for("host found"));
}

TEST_F(StatusNotifier, TheMenuHoldsOneEntryThatOpensThePanel) {
    FakeWatcher watcher(recorder);
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording());
    item.start();
    const std::string name = item.bus_name();
    ASSERT_TRUE(recorder.wait_for("registered " + name));

    GVariant* layout = client.menu_call(
        name, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
        "(u(ia{sv}av))");
    ASSERT_TRUE(layout);
    gint32 root = -1;
    GVariant* root_props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(u(i@a{sv}@av))", nullptr, &root, &root_props, &children);
    EXPECT_EQ(root, 0);
    const gchar* display = nullptr;
    EXPECT_TRUE(g_variant_lookup(root_props, "children-display", "&s", &display));
    EXPECT_STREQ(display, "submenu");
    ASSERT_EQ(g_variant_n_children(children), 1u);
    GVariant* boxed = g_variant_get_child_value(children, 0);
    GVariant* entry = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(entry, "(i@a{sv}av)", &id, &props, nullptr);
    EXPECT_EQ(id, 1);
    const gchar* label = nullptr;
    EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    EXPECT_STREQ(label, "Gaugewatch");
    for (GVariant* value : {props, entry, children, root_props, layout})
        g_variant_unref(value);

    // The properties an indicator asks for, alone.
    const gchar* wanted[] = {"label"};
    GVariant* group = client.menu_call(
        name, "GetGroupProperties",
        g_variant_new("(@ai@as)",
                      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, std::array{1, 7}.data(), 2,
                                                sizeof(gint32)),
                      g_variant_new_strv(wanted, 1)),
        "(a(ia{sv}))");
    ASSERT_TRUE(group);
    gchar* printed = g_variant_print(group, FALSE);
    EXPECT_STREQ(printed, "([(1, {'label': <'Gaugewatch'>})],)") << "no item 7, no other property";
    g_free(printed);
    g_variant_unref(group);

    GVariant* shown = client.menu_call(name, "AboutToShow", g_variant_new("(i)", 0), "(b)");
    ASSERT_TRUE(shown);
    gboolean update = TRUE;
    g_variant_get(shown, "(b)", &update);
    EXPECT_FALSE(update) << "nothing to update";
    g_variant_unref(shown);

    // A click on the entry opens the panel; an unknown entry is refused.
    GVariant* clicked = client.menu_call(
        name, "Event", g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u), "()");
    ASSERT_TRUE(clicked);
    g_variant_unref(clicked);
    EXPECT_TRUE(recorder.wait_for("menu entry chosen"));
    EXPECT_FALSE(client.menu_call(
        name, "Event", g_variant_new("(isvu)", 9, "clicked", g_variant_new_int32(0), 0u), "()"));
    GVariant* errors = client.menu_call(
        name, "EventGroup",
        g_variant_new_parsed("([(1, 'clicked', <0>, @u 0), (9, 'clicked', <0>, @u 0)],)"), "(ai)");
    ASSERT_TRUE(errors);
    printed = g_variant_print(errors, FALSE);
    EXPECT_STREQ(printed, "([9],)");
    g_free(printed);
    g_variant_unref(errors);
    EXPECT_TRUE(recorder.wait_for("menu entry chosen", 2));
    EXPECT_EQ(recorder.count("activate 0,0"), 0u) << "the menu is not a click on the item";
}

GVariant* ids_value(const std::vector<gint32>& ids) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(gint32));
}

GVariant* clicks_value(std::size_t count, gint32 id) {
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    for (std::size_t at = 0; at < count; ++at)
        g_variant_builder_add(&events, "(isvu)", id, "clicked", g_variant_new_int32(0), 0u);
    return g_variant_new("(a(isvu))", &events);
}

std::string printed(GVariant* value) {
    if (!value) return "(refused)";
    gchar* text = g_variant_print(value, FALSE);
    std::string result = text;
    g_free(text);
    g_variant_unref(value);
    return result;
}

// Another client on the bus names the menu's items and clicks over and over in one call: each
// item, unknown id and click counts once; lists longer than a menu's call may be are refused
// before anything is built for them; the item stays on the bus and answers.
TEST_F(StatusNotifier, TheMenuAnswersRepeatsOnceAndRefusesListsBeyondItsBound) {
    FakeWatcher watcher(recorder);
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording());
    item.start();
    const std::string name = item.bus_name();
    ASSERT_TRUE(recorder.wait_for("registered " + name));
    const gchar* wanted[] = {"label"};
    const auto group_properties = [&](const std::vector<gint32>& ids, std::string* refusal) {
        return printed(client.menu_call(
            name, "GetGroupProperties",
            g_variant_new("(@ai@as)", ids_value(ids), g_variant_new_strv(wanted, 1)), "(a(ia{sv}))",
            refusal));
    };

    std::vector<gint32> repeated;
    for (int round = 0; round < 256; ++round)
        repeated.insert(repeated.end(), {1, 7, 0, 1});
    EXPECT_EQ(group_properties(repeated, nullptr), "([(0, {}), (1, {'label': <'Gaugewatch'>})],)");
    EXPECT_EQ(printed(client.menu_call(name, "AboutToShowGroup",
                                       g_variant_new("(@ai)", ids_value(repeated)), "(aiai)")),
              "([], [7])");
    EXPECT_EQ(printed(client.menu_call(name, "EventGroup", clicks_value(1024, 1), "(ai)")),
              "([],)");

    std::vector<gint32> million(1'000'000, 1);
    million.back() = 0;
    std::string refusal;
    EXPECT_EQ(group_properties(million, &refusal), "(refused)");
    EXPECT_NE(refusal.find("a menu call names at most 1024 items, not 1000000"), std::string::npos)
        << refusal;
    EXPECT_EQ(printed(client.menu_call(name, "AboutToShowGroup",
                                       g_variant_new("(@ai)", ids_value(million)), "(aiai)")),
              "(refused)");
    EXPECT_EQ(
        printed(client.menu_call(name, "EventGroup", clicks_value(100'000, 1), "(ai)", &refusal)),
        "(refused)");
    EXPECT_NE(refusal.find("a menu call names at most 1024 events, not 100000"), std::string::npos)
        << refusal;

    // Still on the bus, the item answers; the clicks of the call within bounds opened the panel
    // once, the others not at all.
    EXPECT_EQ(printed(client.menu_call(name, "AboutToShow", g_variant_new("(i)", 1), "(b)")),
              "(false,)");
    EXPECT_EQ(recorder.count("menu entry chosen"), 1u);
    EXPECT_EQ(client.text(name, "Id"), "gaugewatch");
    EXPECT_EQ(recorder.count("host found"), 1u);
}

// Each new drawing is a file of a new name in a folder of its own, served as the icon's name and
// theme path and signalled as a new icon; older drawings go, and those left go with the item.
TEST_F(StatusNotifier, EachNewDrawingIsAnIconFileOfANewName) {
    FakeWatcher watcher(recorder);
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording());
    item.start();
    const std::string name = item.bus_name();
    ASSERT_TRUE(recorder.wait_for("registered " + name));
    std::vector<std::string> files;
    for (std::uint8_t shade = 1; shade <= 3; ++shade) {
        item.update({.square_icon = {.width = 1, .height = 1, .argb = {255, shade, shade, shade}}});
        ASSERT_TRUE(recorder.wait_for("signal NewIcon", shade));
        EXPECT_TRUE(recorder.wait_for("signal NewIconThemePath", shade))
            << "the indicator trays read a folder again only when told of it";
        files.push_back(client.text(name, "IconName"));
        EXPECT_EQ(client.text(name, "IconThemePath"),
                  (home.path() / "icons" / files.back()).string());
        EXPECT_TRUE(is_png(home.read("icons/" + files.back() + "/" + files.back() + ".png")))
            << files.back();
    }
    EXPECT_NE(files.at(0), files.at(1));
    EXPECT_NE(files.at(1), files.at(2));
    const auto kept = [this] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home.path() / "icons"))
            names.insert(entry.path().filename().string());
        return names;
    };
    EXPECT_EQ(kept(), (std::set<std::string>{files.at(1), files.at(2)}));

    item.stop();
    EXPECT_TRUE(kept().empty());
    EXPECT_FALSE(client.property(name, "IconName")) << "the item has left the bus";
}

TEST_F(StatusNotifier, AnIconThatCannotBeWrittenIsToldOnceAndTheImageStillServed) {
    home.write("icons", "a file where the folder would be");
    const std::string why = "icon not written: no folder for the tray's icon could be used: " +
                            (home.path() / "icons").string() + ": not a folder";
    FakeWatcher watcher(recorder);
    StatusNotifierItem item("Gaugewatch", icon_folders(), recording());
    item.update({.pixmaps = {{.width = 1, .height = 1, .argb = {255, 1, 2, 3}}},
                 .square_icon = {.width = 1, .height = 1, .argb = {255, 1, 2, 3}}});
    item.start();
    const std::string name = item.bus_name();
    ASSERT_TRUE(recorder.wait_for("registered " + name));
    EXPECT_TRUE(recorder.wait_for(why));
    item.update({.pixmaps = {{.width = 1, .height = 1, .argb = {255, 4, 5, 6}}},
                 .square_icon = {.width = 1, .height = 1, .argb = {255, 4, 5, 6}}});
    ASSERT_TRUE(recorder.wait_for("signal NewIcon"));
    EXPECT_EQ(recorder.count(why), 1u);
    EXPECT_EQ(client.text(name, "IconName"), "");
    EXPECT_EQ(client.text(name, "IconThemePath"), "");
    GVariant* pixmaps = client.property(name, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    EXPECT_EQ(g_variant_n_children(pixmaps), 1u) << "the trays that take pixels still get them";
    g_variant_unref(pixmaps);
}

}  // namespace
}  // namespace gw
