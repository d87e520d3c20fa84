#include "platform/tray_watcher_view.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace gw {
namespace {

constexpr const char* kItem = ":1.42";

// The view of the properties written in GVariant text, as a watcher's GetAll answers them.
std::optional<TrayWatcherView> view_of(const char* properties) {
    GVariant* parsed = g_variant_ref_sink(g_variant_new_parsed(properties));
    const auto view = tray_watcher_view(parsed, kItem);
    g_variant_unref(parsed);
    return view;
}

TEST(TrayWatcherView, ReadsWhetherTheItemIsListedAndAHostRegistered) {
    const struct {
        const char* properties;
        std::optional<TrayWatcherView> view;
    } cases[] = {
        {"{'RegisteredStatusNotifierItems': <[':1.42/StatusNotifierItem']>, "
         "'IsStatusNotifierHostRegistered': <true>, 'ProtocolVersion': <0>}",
         TrayWatcherView{.listed = true, .hosted = true}},
        // Listed by its bus name alone, among others.
        {"{'RegisteredStatusNotifierItems': <[':1.7/StatusNotifierItem', ':1.42']>, "
         "'IsStatusNotifierHostRegistered': <true>}",
         TrayWatcherView{.listed = true, .hosted = true}},
        // A tray service with no panel: every item listed, no host.
        {"{'RegisteredStatusNotifierItems': <[':1.42/StatusNotifierItem']>, "
         "'IsStatusNotifierHostRegistered': <false>}",
         TrayWatcherView{.listed = true, .hosted = false}},
        // Names that only begin like the item's are other items.
        {"{'RegisteredStatusNotifierItems': <[':1.421', ':1.4/StatusNotifierItem']>, "
         "'IsStatusNotifierHostRegistered': <true>}",
         TrayWatcherView{.listed = false, .hosted = true}},
        // A watcher that does not say whether a host is registered, or says it in another type,
        // is taken at its list.
        {"{'RegisteredStatusNotifierItems': <[':1.42']>}",
         TrayWatcherView{.listed = true, .hosted = true}},
        {"{'RegisteredStatusNotifierItems': <[':1.42']>, 'IsStatusNotifierHostRegistered': <0>}",
         TrayWatcherView{.listed = true, .hosted = true}},
        // No list, or a list of another type: nothing said.
        {"@a{sv} {}", std::nullopt},
        {"{'RegisteredStatusNotifierItems': <':1.42'>, 'IsStatusNotifierHostRegistered': <true>}",
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view_of(c.properties), c.view) << c.properties;
}

TEST(TrayWatcherView, AReadThatFailsChangesNothingAndTheHostHasItsTime) {
    const TrayWatcherView shown{.listed = true, .hosted = true};
    const TrayWatcherView unlisted{.listed = false, .hosted = true};
    const TrayWatcherView hostless{.listed = true, .hosted = false};
    const std::optional<TrayWatcherView> failed;
    const std::optional<bool> unknown;
    const struct {
        std::optional<TrayWatcherView> view;
        bool host_time_out;
        std::optional<bool> known;
        std::optional<bool> after;
    } cases[] = {
        // Listed with a host: shown, whenever it is read.
        {shown, false, unknown, true},
        {shown, true, false, true},
        // Not listed, or no host: not shown once it was, or once the host's time is out.
        {unlisted, false, true, false},
        {hostless, false, true, false},
        {unlisted, true, unknown, false},
        {hostless, true, unknown, false},
        // ... but the host may still take it until then.
        {unlisted, false, unknown, std::nullopt},
        {hostless, false, false, std::nullopt},
        // A failed read leaves an item shown as shown, and one not shown yet waiting for its
        // host; at the end of the host's time, an item no read has shown is not shown.
        {failed, false, true, std::nullopt},
        {failed, true, true, std::nullopt},
        {failed, false, unknown, std::nullopt},
        {failed, true, unknown, false},
        {failed, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "view " << (c.view ? (c.view->listed ? "listed" : "unlisted") : "failed")
                     << (c.view && !c.view->hosted ? " hostless" : "") << ", time out "
                     << c.host_time_out << ", known " << (c.known ? int(*c.known) : -1));
        EXPECT_EQ(shown_after_read(c.view, c.host_time_out, c.known), c.after);
    }
}

}  // namespace
}  // namespace gw
