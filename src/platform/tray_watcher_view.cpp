/*
 * Reduces a watcher's property dictionary to two flags, then weighs them against the previous
 * answer and the elapsed time to give shown, not shown or undecided; no state is kept here, so the
 * caller carries `known` from one read to the next.
 */
#include "platform/tray_watcher_view.hpp"

#include <gio/gio.h>

namespace gw {

namespace {

bool lists_item(GVariant* items, const std::string& name) {
    GVariantIter iter;
    const gchar* entry = nullptr;
    g_variant_iter_init(&iter, items);
    // "&s" lends the string from the variant instead of copying it, so `entry` must not be freed
    // and is valid only while `items` lives.
    while (g_variant_iter_next(&iter, "&s", &entry))
        if (entry == name || entry == name + kTrayItemPath) return true;
    return false;
}

}  // namespace

std::optional<TrayWatcherView> tray_watcher_view(GVariant* properties, const std::string& name) {
    GVariant* items = g_variant_lookup_value(properties, "RegisteredStatusNotifierItems",
                                             G_VARIANT_TYPE_STRING_ARRAY);
    // The lookup is null for a missing key or another type; an empty list goes on and gives
    // `listed` false.
    if (!items) return std::nullopt;
    TrayWatcherView view{.listed = lists_item(items, name)};
    g_variant_unref(items);
    if (GVariant* host = g_variant_lookup_value(properties, "IsStatusNotifierHostRegistered",
                                                G_VARIANT_TYPE_BOOLEAN)) {
        view.hosted = g_variant_get_boolean(host);
        g_variant_unref(host);
    }
    return view;
}

std::optional<bool> shown_after_read(const std::optional<TrayWatcherView>& view, bool host_time_out,
                                     std::optional<bool> known) {
    if (view && view->listed && view->hosted) return true;
    // Shown before: only a read that answers takes it back.
    if (known == true) return view ? std::optional(false) : std::nullopt;
    // Not shown yet: the host has until its time is out, whatever the read says.
    return host_time_out ? std::optional(false) : std::nullopt;
}

}  // namespace gw
