#include "platform/page_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop_windows_x11.hpp"
#include "platform/page_view_loads.hpp"

namespace gw {

namespace {

constexpr const char* kDragHandler = "windowDrag";
constexpr guint kRetryLoadMs = 2000;
// A web process that ends within this time of the last end is ending again and again.
constexpr gint64 kCalmAfterEndUs = 60 * G_USEC_PER_SEC;
constexpr guint kFirstReloadWaitMs = 1000;
constexpr guint kLongestReloadWaitMs = 60'000;
constexpr double kMemoryPollSeconds = 300;

// What a view's signal handlers share; owned by the view.
struct ViewState {
    std::shared_ptr<const PageViewServices> services;
    std::string page;
    // "http://127.0.0.1:PORT/" of the last address loaded: what the view may show.
    std::string origin{};
    GtkWindow* window = nullptr;
    std::function<void()> dragged{};
    // The last press of the left button on the view, in root coordinates.
    struct Press {
        gdouble x_root = 0;
        gdouble y_root = 0;
        guint32 time = 0;
    } press{};
    bool menu_open = false;
    // A failed load was logged; the next one is not, until a load succeeds.
    bool failure_told = false;
    // When the web process last ended, and how long the page waits before it is loaded again:
    // a process that ends again soon after is given more and more time, and is not logged again.
    gint64 ended_at_us = 0;
    guint reload_wait_ms = 0;
    // The program's count of `ready` calls when the ready page last began to load, and the timer
    // that looks at it again once the page has had its time.
    std::uint64_t ready_calls_at_load = 0;
    guint ready_watch = 0;
};

ViewState* state_of(WebKitWebView* view) {
    return static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), "gw-view-state"));
}

// One context for every view: in memory only, with small caches (the pages are few and local),
// no spelling dictionaries, the web process sandboxed unless WebKit's own switch says no, and its
// memory looked at seldom: reading its own memory map every 30 s, WebKit's default, was a fifth
// of the idle program's processor time, for pages that stay small.
WebKitWebContext* shared_context(const PageViewServices& services) {
    static WebKitWebContext* context = [&services] {
        WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
        auto* made =
            WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                            "memory-pressure-settings", memory, nullptr));
        g_object_unref(data);
        webkit_memory_pressure_settings_free(memory);
        webkit_web_context_set_cache_model(made, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_set_spell_checking_enabled(made, FALSE);
        webkit_web_context_set_sandbox_enabled(made, TRUE);
        if (g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS")) {
            services.note(
                "the web pages run without their sandbox: "
                "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set");
        }
        return made;
    }();
    return context;
}

void disable_feature(WebKitSettings* settings, std::string_view identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == webkit_feature_get_identifier(feature))
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

// Nothing the pages do not use: no GPU, media, WebGL, audio, page cache or prefetching. The
// timers of a hidden page keep their pace: the hidden panel is what turns each snapshot into the
// status item, alerts and history.
WebKitSettings* page_settings(const PageViewServices& services) {
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", services.developer_tools,
        "enable-write-console-messages-to-stdout", services.developer_tools,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-webgl",
        FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-media-stream", FALSE,
        "enable-mediasource", FALSE, "enable-encrypted-media", FALSE, "enable-page-cache", FALSE,
        "enable-dns-prefetching", FALSE, "enable-html5-database", FALSE,
        "javascript-can-open-windows-automatically", FALSE, nullptr);
    disable_feature(settings, "HiddenPageDOMTimerThrottling");
    return settings;
}

// "http://127.0.0.1:PORT/" of a page's address.
std::string origin_of(const std::string& url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    const std::size_t path = url.find('/', scheme_end + 3);
    return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

bool is_own(const ViewState& state, std::string_view uri) {
    return uri == "about:blank" || uri.starts_with(state.origin);
}

// The views share one web process (each later view is the first one's relative).
SharedProcessLoads& shared_process_loads() {
    static SharedProcessLoads loads;
    return loads;
}

void load_page(WebKitWebView* view);

gboolean retry_load(gpointer view) {
    load_page(WEBKIT_WEB_VIEW(view));
    return G_SOURCE_REMOVE;
}

// Its address is asked for when the load starts: an address lets a view in once.
void load_page(WebKitWebView* view) {
    g_object_ref(view);
    const std::shared_ptr<WebKitWebView> held(view, g_object_unref);
    shared_process_loads().start(view, [held] {
        ViewState& state = *state_of(held.get());
        const std::string address = state.services->address(state.page);
        state.origin = origin_of(address);
        webkit_web_view_load_uri(held.get(), address.c_str());
    });
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const ViewState& state = *state_of(view);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_own(state, uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (uri) state.services->open_link(uri);
    return TRUE;
}

gboolean look_at_readiness(gpointer view) {
    ViewState& state = *state_of(WEBKIT_WEB_VIEW(view));
    state.ready_watch = 0;
    if (state.services->ready_calls() == state.ready_calls_at_load) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(state.services->ready_wait).count();
        state.services->note(state.page + " has not said it is ready " + std::to_string(seconds) +
                             " s after it began to load: the status item, alerts and history "
                             "wait for it");
    }
    return G_SOURCE_REMOVE;
}

// A ready page that begins to load gets its time to say it is ready, counted from then (its
// scripts may say so before the load has finished); a later load starts the time again.
void watch_readiness(WebKitWebView* view) {
    ViewState& state = *state_of(view);
    if (state.page != state.services->ready_page || !state.services->ready_calls) return;
    if (state.ready_watch != 0) g_source_remove(state.ready_watch);
    state.ready_calls_at_load = state.services->ready_calls();
    state.ready_watch = g_timeout_add_full(G_PRIORITY_DEFAULT,
                                           static_cast<guint>(state.services->ready_wait.count()),
                                           look_at_readiness, g_object_ref(view), g_object_unref);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_STARTED) {
        shared_process_loads().load_started();
        watch_readiness(view);
    }
    if (event == WEBKIT_LOAD_FINISHED) state_of(view)->failure_told = false;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const gchar* uri, GError* error,
                        gpointer) {
    ViewState& state = *state_of(view);
    // A navigation the policy turned away ends the same way; only the page itself is loaded again.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        !is_own(state, uri)) {
        return FALSE;
    }
    if (!state.failure_told) {
        state.services->note(state.page + " could not be loaded (" + error->message +
                             "); trying again");
        state.failure_told = true;
    }
    g_timeout_add_full(G_PRIORITY_DEFAULT, kRetryLoadMs, retry_load, g_object_ref(view),
                       g_object_unref);
    return FALSE;
}

void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    shared_process_loads().process_ended();
    ViewState& state = *state_of(view);
    const gint64 now = g_get_monotonic_time();
    const bool again_soon = state.ended_at_us != 0 && now - state.ended_at_us < kCalmAfterEndUs;
    state.ended_at_us = now;
    state.reload_wait_ms =
        again_soon
            ? std::min(std::max(state.reload_wait_ms * 2, kFirstReloadWaitMs), kLongestReloadWaitMs)
            : 0;
    if (!again_soon) {
        const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                          : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                                                                             : "was ended";
        state.services->note("the web process of " + state.page + " " + why +
                             "; the page is loaded again");
    }
    if (state.reload_wait_ms == 0)
        load_page(view);
    else
        g_timeout_add_full(G_PRIORITY_DEFAULT, state.reload_wait_ms, retry_load, g_object_ref(view),
                           g_object_unref);
}

// Only text fields and selections get a menu (to copy and paste): the page's own controls do
// the rest, and a menu must not offer going back, reloading or the inspector.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu*, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
    const bool wanted = webkit_hit_test_result_context_is_editable(hit) ||
                        webkit_hit_test_result_context_is_selection(hit);
    if (wanted) state_of(view)->menu_open = true;
    return wanted ? FALSE : TRUE;
}

void on_context_menu_dismissed(WebKitWebView* view, gpointer) {
    state_of(view)->menu_open = false;
}

gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer) {
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
        state_of(WEBKIT_WEB_VIEW(view))->press = {event->x_root, event->y_root, event->time};
    }
    return FALSE;
}

// The page saw a press on its drag bar: the window follows the pointer while the button is held.
void on_drag_asked(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
    ViewState& state = *state_of(WEBKIT_WEB_VIEW(view));
    const ViewState::Press press = std::exchange(state.press, {});
    if (press.time == 0 || !left_button_held_now()) return;
    state.dragged();
    gtk_window_begin_move_drag(state.window, GDK_BUTTON_PRIMARY, static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), press.time);
}

WebKitUserContentManager* content_for(const PageViewServices& services) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(services.drag_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content, kDragHandler);
    if (!services.added_style.empty()) {
        WebKitUserStyleSheet* style = webkit_user_style_sheet_new(
            services.added_style.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, style);
        webkit_user_style_sheet_unref(style);
    }
    return content;
}

}  // namespace

WebKitWebView* make_page_view(std::shared_ptr<const PageViewServices> services,
                              const std::string& page, GtkWindow* window, bool transparent,
                              std::function<void()> dragged) {
    // The first view made is every later one's relative: they share its web process.
    static WebKitWebView* first = nullptr;
    WebKitSettings* settings = page_settings(*services);
    WebKitUserContentManager* content = content_for(*services);
    WebKitWebContext* context = shared_context(*services);
    auto* view = WEBKIT_WEB_VIEW(
        first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "settings", settings,
                             "user-content-manager", content, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                             "user-content-manager", content, nullptr));
    g_object_unref(settings);
    if (!first) first = view;
    g_object_set_data_full(G_OBJECT(view), "gw-view-state",
                           new ViewState{.services = std::move(services),
                                         .page = page,
                                         .window = window,
                                         .dragged = std::move(dragged)},
                           [](gpointer state) { delete static_cast<ViewState*>(state); });
    if (transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "context-menu-dismissed", G_CALLBACK(on_context_menu_dismissed),
                     nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
    g_signal_connect_object(content,
                            (std::string("script-message-received::") + kDragHandler).c_str(),
                            G_CALLBACK(on_drag_asked), view, GConnectFlags(0));
    g_object_unref(content);
    load_page(view);
    return view;
}

bool page_view_menu_open(WebKitWebView* view) {
    return state_of(view)->menu_open;
}

}  // namespace gw
