/*
 * Puts one status item on the session bus and keeps it in step with the content it is given, with
 * its D-Bus work done on a thread of its own that runs a private GLib main loop. An update stores
 * the new content under a mutex, works out what differs and posts the matching signals to that
 * loop; hosts then read the properties back, answered from the stored content. Content and bus
 * name are shared between threads under the lock, while the connection, the registration and the
 * icon files belong to the loop thread. When the loop quits, that thread undoes the serving steps
 * in reverse.
 */
#include "platform/status_notifier.hpp"

#include <gio/gio.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/status_notifier_menu.hpp"
#include "platform/tray_icon_files.hpp"
#include "platform/tray_watcher.hpp"
#include "platform/tray_watcher_view.hpp"

namespace gw {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The types declared here bind the code below: get_property has to return a value of the declared
// type for each name, and GDBus checks a call's arguments against them before call_method sees it.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg type="s"/><arg type="s"/></signal>
    <signal name="NewIconThemePath"><arg type="s"/></signal>
  </interface>
</node>)xml";

// Answers a floating value, which GDBus takes over when a property getter returns it. Without
// images the result is an empty array of the right type.
GVariant* pixmaps(const TrayContent& content) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (const TrayPixmap& pixmap : content.pixmaps) {
        if (pixmap.width == 0 || pixmap.height == 0) continue;
        // The pixel bytes are copied into the variant, so the content they come from may go away
        // afterwards. "@ay" takes the finished byte array as one value instead of adding it byte
        // by byte.
        g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(pixmap.width),
                              static_cast<gint32>(pixmap.height),
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                        pixmap.argb.size(), 1));
    }
    return g_variant_builder_end(&list);
}

const char* status_of(const TrayContent& content) {
    return content.visible ? "Active" : "Passive";
}

}  // namespace

// The order of members matters: the watcher is built from `handlers`, and the loop from `context`,
// so each must be declared after what it uses. The menu and the bus callbacks keep a raw pointer
// to this object, so it must stay at one address.
struct StatusNotifierItem::Impl {
    Handlers handlers;
    TrayWatcher watcher;
    StatusNotifierMenu menu;
    std::vector<std::filesystem::path> icon_folders;
    // A context of its own, so that bus callbacks are dispatched on the item's thread and not by
    // whichever loop runs the default context.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* introspection = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Zero means that the item is not registered; the signals and the teardown both test for it.
    guint object_id = 0;
    // The loop thread's alone: the icon's files while the item is served, the image last
    // written, the name served, and whether the last write failed.
    std::optional<TrayIconFiles> icon_files;
    // Starts as an empty image, so a first content without an image counts as already written and
    // leaves the name empty.
    TrayPixmap icon_written;
    std::string icon_name;
    bool icon_failing = false;

    // Guards `content` and `name`, which are reached from the loop thread and from callers'
    // threads.
    mutable std::mutex mutex;
    TrayContent content;
    std::string name;

    Impl(std::string menu_label, std::vector<std::filesystem::path> folders, Handlers given,
         std::chrono::milliseconds wait)
        : handlers(std::move(given)),
          watcher(
              {.shown_changed = handlers.shown_changed, .listing_unread = handlers.listing_unread},
              wait),
          menu(std::move(menu_label), [this] { handlers.menu_entry_chosen(); }),
          icon_folders(std::move(folders)) {}

    // The thread has to be joined first, since it uses the loop, the context and the introspection
    // data released here.
    ~Impl() {
        stop();
        g_dbus_node_info_unref(introspection);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Does nothing when no thread runs, so an explicit stop followed by the destructor is fine. It
    // must be called from another thread than the item's, as a thread cannot join itself.
    void stop() {
        if (!thread.joinable()) return;
        // The item's thread owns the context, so the quit is queued and carried out inside the
        // running loop. A quit called directly could come before g_main_loop_run had begun and be
        // lost.
        g_main_context_invoke(
            context,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop);
        thread.join();
    }

    // Hands out a copy, so that no caller holds the lock while building variants or writing files.
    TrayContent current() const {
        std::lock_guard lock(mutex);
        return content;
    }

    // Writes the content's square image as the icon's next file, when it is not the one written
    // last; no image names no icon.
    void write_icon() {
        const TrayPixmap square = current().square_icon;
        if (square == icon_written) return;
        if (square.argb.empty()) {
            icon_written = square;
            icon_name.clear();
            return;
        }
        // A failed write leaves `icon_written` and `icon_name` as they were, so the last good icon
        // stays served and the next call tries again, even with the same image.
        if (const FileError failure = icon_files->write(square)) {
            // Reports only the first of a row of failures: for fail, fail, success, fail the
            // handler is called at the first and the fourth.
            if (!std::exchange(icon_failing, true)) handlers.icon_not_written(*failure);
            return;
        }
        icon_failing = false;
        icon_written = square;
        icon_name = icon_files->newest();
    }

    // The null destination broadcasts the signal to whoever listens. A floating `arguments` is
    // consumed by the call, so callers pass it fresh and do not release it.
    void emit(const char* signal, GVariant* arguments = nullptr) {
        g_dbus_connection_emit_signal(bus, nullptr, kTrayItemPath, kItemInterface, signal,
                                      arguments, nullptr);
    }

    // Runs on the loop thread, because the object was registered while that thread's context was
    // its default. That is why the icon's name and files are read here without the lock, while the
    // content comes as a locked copy.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer self) {
        const Impl& impl = *static_cast<Impl*>(self);
        const TrayContent content = impl.current();
        const std::string_view name(property);
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string("gaugewatch");
        if (name == "Title") return g_variant_new_string(content.title.c_str());
        if (name == "Status") return g_variant_new_string(status_of(content));
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") return pixmaps(content);
        // An empty array has no child to take its type from, so the element type is spelled out.
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        // The four parts are icon name, icon images, title and text. A title "CPU" with the
        // tooltip "42%" gives an empty name, no images, "CPU" and "42%".
        if (name == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "",
                                 g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 content.title.c_str(), content.tooltip.c_str());
        }
        // False tells the host that a click may activate the item and need not open its menu.
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(StatusNotifierMenu::kPath);
        if (name == "IconName") return g_variant_new_string(impl.icon_name.c_str());
        if (name == "IconThemePath")
            return g_variant_new_string(impl.icon_files->newest_folder().c_str());
        // The title's words are the label; nothing longer is known ahead, so it is its own guide.
        if (name == "XAyatanaLabel" || name == "XAyatanaLabelGuide")
            return g_variant_new_string(content.title.c_str());
        // The overlay, attention and movie names: the item has none of them.
        return g_variant_new_string("");
    }

    static void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self) {
        if (std::string_view(method) == "Activate") {
            gint32 x = 0;
            gint32 y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            // The handler runs before the reply is sent, so a slow one keeps both the host and the
            // item's loop waiting.
            static_cast<Impl*>(self)->handlers.activate(x, y);
        }
        // The menu is the host's to open, and there is nothing to scroll: the other calls are
        // answered and let be.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Each step readies what the next one exposes: the icon files exist before a host can ask for
    // the icon's folder, and the object, the menu and the name are in place before the watcher is
    // told of the item. A failure is reported through the watcher and ends the sequence there.
    void serve_on_bus() {
        static const GDBusInterfaceVTable vtable{call_method, get_property, nullptr, {}};
        icon_files.emplace(icon_folders);
        write_icon();
        GError* error = nullptr;
        object_id = g_dbus_connection_register_object(
            bus, kTrayItemPath, introspection->interfaces[0], &vtable, this, nullptr, &error);
        if (object_id == 0) {
            watcher.not_shown(error->message);
            g_error_free(error);
            return;
        }
        // The name is still unset at this point, so after a failed menu bus_name() stays empty.
        if (const auto failure = menu.serve(bus)) return watcher.not_shown(*failure);
        {
            std::lock_guard lock(mutex);
            name = g_dbus_connection_get_unique_name(bus);
        }
        watcher.watch(bus, context);
    }

    // The whole life of the item's thread, from connecting to taking everything down.
    void run(std::promise<void>& ready) {
        // Must come before anything is registered: GDBus delivers an object's calls to the context
        // that is the thread's default at registration.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            watcher.not_shown(error->message);
            g_error_free(error);
        } else {
            serve_on_bus();
        }
        // Releases start(), with or without a bus. `ready` lives in the frame of start(), so it
        // must not be touched after this.
        ready.set_value();
        // Runs even without a bus, so that stop() finds a loop to quit in either case.
        g_main_loop_run(loop);
        // The object goes off the bus before the icon files are dropped, since its property getter
        // dereferences them, and the connection is released last because the steps before it use
        // it.
        watcher.stop();
        menu.withdraw();
        if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
        icon_files.reset();
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context);
    }
};

StatusNotifierItem::StatusNotifierItem(std::string menu_label,
                                       std::vector<std::filesystem::path> icon_folders,
                                       Handlers handlers, std::chrono::milliseconds listing_wait)
    : impl_(std::make_unique<Impl>(std::move(menu_label), std::move(icon_folders),
                                   std::move(handlers), listing_wait)) {}

// Defaulted here, where Impl is complete, as unique_ptr needs; destroying Impl stops the thread.
StatusNotifierItem::~StatusNotifierItem() = default;

// A second call while the thread is held returns at once. The wait also keeps `ready` alive, which
// the thread takes by reference.
void StatusNotifierItem::start() {
    if (impl_->thread.joinable()) return;
    std::promise<void> ready;
    auto started = ready.get_future();
    impl_->thread = std::thread([impl = impl_.get(), &ready] { impl->run(ready); });
    started.wait();
}

void StatusNotifierItem::stop() {
    impl_->stop();
}

void StatusNotifierItem::update(TrayContent content) {
    struct Changes {
        Impl* impl;
        bool icon, title, tooltip, status;
        std::string new_status, new_title;
    };
    // Allocated by hand because a C callback carries it as a plain pointer. The early return
    // deletes it; once posted, it belongs to the destroy function given with the callback.
    auto* changes = new Changes{impl_.get(), false, false, false, false, {}, {}};
    {
        std::lock_guard lock(impl_->mutex);
        const TrayContent& old = impl_->content;
        // One flag covers both forms of the image. When only `pixmaps` differ, write_icon() finds
        // the square unchanged and writes nothing, but the signals still go out.
        changes->icon = old.pixmaps != content.pixmaps || old.square_icon != content.square_icon;
        changes->title = old.title != content.title;
        // The ToolTip property contains the title, so going from title "A" to "B" with the same
        // tooltip text changes it too.
        changes->tooltip = changes->title || old.tooltip != content.tooltip;
        changes->status = old.visible != content.visible;
        changes->new_status = status_of(content);
        changes->new_title = content.title;
        impl_->content = std::move(content);
    }
    // Before start() the content is just stored; the first icon write and the property reads pick
    // it up later.
    if (!impl_->thread.joinable() ||
        !(changes->icon || changes->title || changes->tooltip || changes->status)) {
        delete changes;
        return;
    }
    // Moves the signals to the item's thread. When update() is called from a handler, already on
    // that thread, they are sent at once instead of queued.
    g_main_context_invoke_full(
        impl_->context, G_PRIORITY_DEFAULT,
        [](gpointer data) {
            const auto* c = static_cast<Changes*>(data);
            if (!c->impl->bus || c->impl->object_id == 0) return G_SOURCE_REMOVE;
            if (c->icon) {
                // Writes the content of this moment, not that of the update which posted this.
                // With two updates queued, the first writes the newest image and the second finds
                // it written.
                c->impl->write_icon();
                // The indicator trays read the folder again only when told of it; it comes first,
                // so that the new name is looked up there.
                c->impl->emit("NewIconThemePath",
                              g_variant_new("(s)", c->impl->icon_files->newest_folder().c_str()));
                c->impl->emit("NewIcon");
            }
            if (c->title) {
                c->impl->emit("NewTitle");
                // Unlike NewTitle, this signal carries its values, the label and its guide, so the
                // title was copied when the update was made.
                c->impl->emit("XAyatanaNewLabel",
                              g_variant_new("(ss)", c->new_title.c_str(), c->new_title.c_str()));
            }
            if (c->tooltip) c->impl->emit("NewToolTip");
            if (c->status) c->impl->emit("NewStatus", g_variant_new("(s)", c->new_status.c_str()));
            return G_SOURCE_REMOVE;
        },
        changes, [](gpointer data) { delete static_cast<Changes*>(data); });
}

std::string StatusNotifierItem::bus_name() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->name;
}

}  // namespace gw
