/*
 * Serves a fixed menu, a root with one entry, over the com.canonical.dbusmenu interface, and calls
 * a handler when a host reports the entry clicked. GDBus hands each method call to one dispatcher,
 * which passes it to a function that unpacks the arguments, checks the ids and sends exactly one
 * reply. Layout and properties are built afresh from the label for each request, so the
 * registration is the only state that changes after construction. The object must be served before
 * a host can reach it and withdrawn while its connection is still alive.
 */
#include "platform/status_notifier_menu.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gw {

namespace {

// The protocol gives id 0 to the root, which stands for the menu itself and is not drawn as an
// entry.
constexpr gint32 kRootId = 0;
constexpr gint32 kEntryId = 1;
// The layout never changes: one revision for the life of the menu.
constexpr guint32 kRevision = 1;

// The argument types here and the format strings in the functions below have to agree, since GDBus
// checks incoming calls against these and the functions then unpack them unchecked.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/>
      <arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" direction="in"/><arg type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})"/><arg type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// Also the order in which get_group_properties answers, the root first.
constexpr std::array<gint32, 2> kItems{kRootId, kEntryId};
// The most items, or events, one call may name: a host names the items it shows, and this menu
// has two. A longer list is refused before anything is built for it.
constexpr gsize kMostNamed = 1024;

// The gate to use before value_of, properties and layout, which take any id other than the root's
// for the entry.
bool known(gint32 id) {
    return std::ranges::find(kItems, id) != kItems.end();
}

// Whether the host asked for `name`: an empty list asks for every property.
bool wanted(GVariant* names, std::string_view name) {
    if (g_variant_n_children(names) == 0) return true;
    GVariantIter iter;
    const gchar* asked = nullptr;
    g_variant_iter_init(&iter, names);
    // "&s" lends the string from within `names` without copying it, so leaving the loop early has
    // nothing to free.
    while (g_variant_iter_next(&iter, "&s", &asked))
        if (name == asked) return true;
    return false;
}

// The ids of an "ai" value, where they lie in it.
std::span<const gint32> ids_in(GVariant* ids) {
    // The span points into the variant, so the caller must keep its reference to `ids` until it is
    // done with the span.
    gsize count = 0;
    const auto* values =
        static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    return {values, count};
}

// Each id of `ids` that names no item, once, in ascending order.
std::vector<gint32> unknown_among(std::span<const gint32> ids) {
    std::vector<gint32> unknown;
    for (const gint32 id : ids)
        if (!known(id)) unknown.push_back(id);
    // Sorting comes first because unique drops only equal neighbours. For the ids 7, 1, 5, 7 the
    // known 1 is left out, 7, 5, 7 sorts to 5, 7, 7, and 5, 7 remains.
    std::ranges::sort(unknown);
    unknown.erase(std::ranges::unique(unknown).begin(), unknown.end());
    return unknown;
}

// Copies the ids into a floating value, which the g_variant_new around it takes over. An empty
// vector gives an empty "ai".
GVariant* id_list(const std::vector<gint32>& ids) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(gint32));
}

// Whether a list of `count` items or events is longer than a call may name; the host is told so.
bool refused_as_too_long(GDBusMethodInvocation* invocation, gsize count, const char* what) {
    // A list of 1024 passes and one of 1025 is refused. True means that the call has been answered
    // with the error, so the caller must send no second reply and only release what it unpacked.
    if (count <= kMostNamed) return false;
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                          "a menu call names at most %zu %s, not %zu",
                                          std::size_t{kMostNamed}, what, std::size_t{count});
    return true;
}

}  // namespace

// What the bus callbacks work on: the registration holds a raw pointer to it, so it has to outlive
// the registration.
struct StatusNotifierMenu::Impl {
    std::string label;
    std::function<void()> chosen;
    GDBusNodeInfo* introspection = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Borrowed, with no reference taken: whoever calls serve keeps the connection alive until
    // withdraw.
    GDBusConnection* bus = nullptr;
    guint object_id = 0;

    ~Impl() { g_dbus_node_info_unref(introspection); }

    // A property of item `id`; null when it has no such property.
    GVariant* value_of(gint32 id, std::string_view name) const {
        // "children-display" set to "submenu" is how a host learns that the root has children to
        // show.
        if (id == kRootId)
            return name == "children-display" ? g_variant_new_string("submenu") : nullptr;
        if (name == "label") return g_variant_new_string(label.c_str());
        if (name == "enabled" || name == "visible") return g_variant_new_boolean(TRUE);
        return nullptr;
    }

    // The properties of item `id` that `names` asks for.
    GVariant* properties(gint32 id, GVariant* names) const {
        // Each name listed here needs a value in value_of for the same item, because a null must
        // not be put into the builder. A new property therefore goes in both places.
        static constexpr std::array<const char*, 1> kRoot{"children-display"};
        static constexpr std::array<const char*, 3> kEntry{"label", "enabled", "visible"};
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        // The two arrays differ in length and so in type; as spans they can share one conditional.
        for (const char* name : id == kRootId ? std::span<const char* const>(kRoot)
                                              : std::span<const char* const>(kEntry))
            if (wanted(names, name))
                g_variant_builder_add(&props, "{sv}", name, value_of(id, name));
        return g_variant_builder_end(&props);
    }

    // Item `id` with its children down to `depth` levels (all of them when negative).
    GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        // Depth 0 gives the item alone, and depth 1 adds the entry, itself laid out at depth 0. A
        // depth of -1 becomes -2 for the entry, but the recursion ends there all the same, since
        // only the root adds children.
        if (id == kRootId && depth != 0)
            g_variant_builder_add(&children, "v", layout(kEntryId, depth - 1, names));
        // Passing the builder's address for "av" ends the builder and takes its contents, so it
        // needs no clearing.
        return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
    }

    // Hosts send other kinds of event as well, such as "hovered" or "opened"; they are let pass
    // without effect, as is anything for another id.
    void event(gint32 id, std::string_view kind) const {
        if (id == kEntryId && kind == "clicked") chosen();
    }

    static void no_item(GDBusMethodInvocation* invocation, gint32 id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", id);
    }

    // `parent` is the item at which the answer starts: asking for id 1 gives the entry without the
    // root around it.
    void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) const {
        gint32 parent = 0;
        gint32 depth = 0;
        GVariant* names = nullptr;
        // "@as" hands over a reference of our own to the list, released at the end on both paths.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        if (known(parent))
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(u@(ia{sv}av))", kRevision, layout(parent, depth, names)));
        else
            no_item(invocation, parent);
        g_variant_unref(names);
    }

    // Each item asked for is answered once, in the menu's order; an empty list of ids asks for
    // every item.
    void get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) const {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        const std::span<const gint32> asked = ids_in(ids);
        if (!refused_as_too_long(invocation, asked.size(), "items")) {
            GVariantBuilder items;
            g_variant_builder_init(&items, G_VARIANT_TYPE("a(ia{sv})"));
            // Walks the menu and not the request, which removes repeats: the ids 1, 1, 0, 9 are
            // answered with 0 and then 1. The unknown 9 is left out without an error.
            for (const gint32 id : kItems)
                if (asked.empty() || std::ranges::find(asked, id) != asked.end())
                    g_variant_builder_add(&items, "(i@a{sv})", id, properties(id, names));
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &items));
        }
        // Released last, because `asked` points into `ids`.
        g_variant_unref(ids);
        g_variant_unref(names);
    }

    void get_property(GVariant* parameters, GDBusMethodInvocation* invocation) const {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        // The id is checked first, as value_of would answer "label" for id 5 with the entry's own.
        // An unknown id and an unknown name both end in the same error.
        if (GVariant* value = known(id) ? value_of(id, name) : nullptr)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        else
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS,
                                                  "no property %s of menu item %d", name, id);
    }

    // The host is answered before the click is handed on.
    void on_event(GVariant* parameters, GDBusMethodInvocation* invocation) const {
        gint32 id = 0;
        const gchar* kind = nullptr;
        // The two nulls skip the event's data and its timestamp, which nothing here uses.
        g_variant_get(parameters, "(i&svu)", &id, &kind, nullptr, nullptr);
        if (!known(id)) return no_item(invocation, id);
        // Copied because replying gives up the invocation, which holds the parameters that `kind`
        // points into.
        const std::string what = kind;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        event(id, what);
    }

    // Events repeated in one call are one: each is handed on once, the entry's click too.
    void on_event_group(GVariant* parameters, GDBusMethodInvocation* invocation) const {
        GVariant* events = nullptr;
        g_variant_get(parameters, "(@a(isvu))", &events);
        if (!refused_as_too_long(invocation, g_variant_n_children(events), "events")) {
            GVariantIter iter;
            gint32 id = 0;
            const gchar* kind = nullptr;
            std::vector<gint32> ids;
            // A set of id and kind drops the repeats. It also means that events are handed on by
            // id and then by kind, not in the order they were sent.
            std::set<std::pair<gint32, std::string>> distinct;
            g_variant_iter_init(&iter, events);
            while (g_variant_iter_next(&iter, "(i&svu)", &id, &kind, nullptr, nullptr)) {
                ids.push_back(id);
                distinct.emplace(id, kind);
            }
            // Answered before any event is handed on, so the host does not wait for the handler.
            // The pairs in `distinct` are copies and need nothing from the call any more.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai)", id_list(unknown_among(ids))));
            for (const auto& [event_id, event_kind] : distinct)
                event(event_id, event_kind);
        }
        g_variant_unref(events);
    }

    // Nothing changes before the menu is shown: no update is ever needed.
    static void about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
        // The reply has two lists: the items that need an update, which is always empty, and the
        // ids that name no item. Asking for 1 and 4 gives an empty list and then 4.
        GVariant* ids = nullptr;
        g_variant_get(parameters, "(@ai)", &ids);
        const std::span<const gint32> asked = ids_in(ids);
        if (!refused_as_too_long(invocation, asked.size(), "items"))
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", id_list({}), id_list(unknown_among(asked))));
        g_variant_unref(ids);
    }

    // Every branch has to answer the invocation exactly once, as the host waits for a reply and
    // replying uses the invocation up. A method added to the interface needs a branch here, or it
    // falls through to the error.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        const Impl& self = *static_cast<const Impl*>(data);
        const std::string_view method(name);
        if (method == "GetLayout") return self.get_layout(parameters, invocation);
        if (method == "GetGroupProperties")
            return self.get_group_properties(parameters, invocation);
        if (method == "GetProperty") return self.get_property(parameters, invocation);
        if (method == "Event") return self.on_event(parameters, invocation);
        if (method == "EventGroup") return self.on_event_group(parameters, invocation);
        // Answers false for any id, without looking at it: the layout the host already has is
        // still right.
        if (method == "AboutToShow")
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        if (method == "AboutToShowGroup") return about_to_show_group(parameters, invocation);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", name);
    }

    // GDBus asks only for properties the interface declares, so what is left after the three tests
    // is IconThemePath, given as an empty string list.
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* name, GError**, gpointer) {
        const std::string_view property(name);
        if (property == "Version") return g_variant_new_uint32(3);
        if (property == "TextDirection") return g_variant_new_string("ltr");
        if (property == "Status") return g_variant_new_string("normal");
        return g_variant_new_strv(nullptr, 0);  // IconThemePath: the entry has no icon
    }
};

// Only stores the label and the handler; nothing is on the bus until serve is called.
StatusNotifierMenu::StatusNotifierMenu(std::string label, std::function<void()> chosen)
    : impl_(std::make_unique<Impl>()) {
    impl_->label = std::move(label);
    impl_->chosen = std::move(chosen);
}

StatusNotifierMenu::~StatusNotifierMenu() {
    // The registration points at the Impl, so it has to end before `impl_` is freed. After an
    // earlier withdraw this does nothing.
    withdraw();
}

// Answers the failure's text, or none once the menu is served. Calls then arrive on the main
// context that was the calling thread's default here, so `chosen` runs there too.
std::optional<std::string> StatusNotifierMenu::serve(GDBusConnection* bus) {
    static const GDBusInterfaceVTable vtable{Impl::call, Impl::property, nullptr, {}};
    GError* error = nullptr;
    impl_->object_id = g_dbus_connection_register_object(
        bus, kPath, impl_->introspection->interfaces[0], &vtable, impl_.get(), nullptr, &error);
    if (impl_->object_id == 0) {
        // The text is copied out before the error that owns it is freed.
        std::string failure = error->message;
        g_error_free(error);
        return failure;
    }
    // Set only on success, so a failed serve leaves nothing for withdraw to undo.
    impl_->bus = bus;
    return std::nullopt;
}

void StatusNotifierMenu::withdraw() {
    if (impl_->object_id == 0) return;
    g_dbus_connection_unregister_object(impl_->bus, impl_->object_id);
    // Back to zero, which marks the menu as not served and lets withdraw be called again, as the
    // destructor does.
    impl_->object_id = 0;
    impl_->bus = nullptr;
}

}  // namespace gw
