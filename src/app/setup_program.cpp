/*
 * Connects the core application to the start-up steps by binding real services to the interfaces
 * that setup, commands, windows and tray expect. use_core_app wraps most of the steps it receives,
 * running the earlier step and its own work in a fixed order. The notifier, preferences, opener,
 * tray and window services are function-local statics, made on first use and shared by their
 * callers. Most refresh state is reached through process_refresh_engine(), so commands and
 * staleness checks work on the same data.
 */
#include "app/setup_program.hpp"

#include <memory>
#include <nlohmann/json.hpp>

#include "app/account_commands.hpp"
#include "app/app_context.hpp"
#include "app/autostart_process.hpp"
#include "app/desktop_program.hpp"
#include "app/dock.hpp"
#include "app/handlers.hpp"
#include "app/key_commands.hpp"
#include "app/program_pages.hpp"
#include "app/run_events.hpp"
#include "app/setup.hpp"
#include "app/source_commands.hpp"
#include "app/start_process.hpp"
#include "base/files.hpp"
#include "base/main_loop.hpp"
#include "base/task.hpp"
#include "core/config.hpp"
#include "core/paths.hpp"
#include "core/poll_log.hpp"
#include "errreport/context.hpp"
#include "errreport/failure_hook.hpp"
#include "errreport/report.hpp"
#include "notify/notify_commands.hpp"
#include "platform/autostart.hpp"
#include "platform/bridge.hpp"
#include "platform/key_store.hpp"
#include "platform/notification_settings.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/preferences.hpp"
#include "platform/shell.hpp"
#include "platform/terminal.hpp"
#include "platform/windows_model.hpp"
#include "providers/claude/claude_usage.hpp"
#include "providers/detect/detect_all.hpp"
#include "providers/detect/finders.hpp"
#include "providers/github_app/github_commands.hpp"
#include "refresh/process_engine.hpp"
#include "refresh/refresh_commands.hpp"
#include "windows/desk.hpp"
#include "windows/gauge_raster.hpp"
#include "windows/panel_staleness.hpp"
#include "windows/popover_window.hpp"
#include "windows/status_item_place.hpp"
#include "windows/strip_window.hpp"
#include "windows/tray_host.hpp"
#include "windows/tray_item_commands.hpp"
#include "windows/tray_presence.hpp"
#include "windows/window_commands.hpp"
#include "windows/window_services.hpp"

namespace gw {

namespace {

// Chosen when the program is built, and passed to the error-report context as the machine type.
constexpr const char* kMachine =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

void report(std::string_view tag, std::string_view text) {
    report_failure(tag, text);
}

// Put together afresh for each check. The closure keeps its own copy of `engine`, so it can still
// be called after this function has returned.
StalenessSources program_staleness_sources() {
    const auto engine = process_refresh_engine();
    return {.clock = &system_clock(),
            .source_state = [engine](SourceId id) -> GuardedSourceState& {
                return engine->source_state(id);
            },
            .claude = &engine->claude_state(),
            .kick_refresh = kick_refresh};
}

// Without a preferences folder the object is built on an empty path. The place probe and the
// desk's preferred place both read through this one instance.
const Preferences& program_preferences() {
    static const Preferences preferences(preferences_dir().value_or(""));
    return preferences;
}

// Runs once in setup, before the status item exists, and is also handed to the tray item commands,
// which can call it later.
void probe_place(const std::filesystem::path& data_dir) {
    probe_status_item_place(
        data_dir, {.preferences = &program_preferences(), .window_list = model_window_list});
}

const DeskServices& program_desk_services() {
    static const DeskServices services{
        .clock = &system_clock(),
        .preferred_place =
            [] {
                // Looked up at each call instead of being stored with the services, which live as
                // long as the process.
                return program_preferences().read_number(status_item_domain(),
                                                         kPreferredPositionKey);
            },
    };
    return services;
}

// One lasting instance, so windows and callbacks may keep referring to it. The staleness closures
// build their sources only when called, which means that creating the services does not touch the
// refresh engine.
const WindowServices& program_window_services() {
    static const WindowServices services{
        .clock = &system_clock(),
        .report = report,
        .claude_staleness_check = [] { claude_staleness_check(program_staleness_sources()); },
        .other_staleness_check = [] { other_staleness_check(program_staleness_sources()); },
        .start_thread = [](const std::string& name,
                           std::function<void()> body) { spawn(name, std::move(body)); },
    };
    return services;
}

// Shows the panel where no status item anchors it: a notification's click, a later start.
void show_panel_alone() {
    show_panel(std::nullopt, program_window_services());
}

// Setup installs the click handler on the same object that the notify commands are given, which is
// what links a click on their notifications to the panel. A second notifier would not have that
// handler.
Notifier& program_notifier() {
    static DbusNotifier notifier(config::product_name(), config::app_identifier());
    return notifier;
}

// The closures fetch their shared objects when setup calls them, so filling this struct creates no
// window, notifier or tray. Launch at login is the exception: its address is taken at once.
SetupServices program_setup_services() {
    return {
        .fill_report_context =
            [](const std::filesystem::path& data_dir) {
                fill_report_context(config::app_version(), "linux", kMachine, data_dir);
            },
        .start_report_thread = start_errreport_init,
        .install_notification_delegate =
            [] { install_notification_click(program_notifier(), show_panel_alone); },
        .probe_status_item_place = probe_place,
        .ensure_panel_window = [] { ensure_panel_window(program_window_services()); },
        .empty_ring =
            [] { return draw_gauge(std::nullopt, std::nullopt, false, false, std::nullopt); },
        .on_status_item_event =
            [](const StatusItemEvent& event) {
                on_status_item_event(event, program_window_services());
            },
        .launch_at_login = &program_launch_at_login(),
        .report = report,
        .start_autostart_loop = start_autostart_loop,
        .start_refresh_loop = start_refresh_loop,
    };
}

// Where the tray's icon is written for the trays that load it by name: the user's runtime
// folder, else the data folder.
std::vector<std::filesystem::path> tray_icon_folders() {
    // Both folders are listed when both are known, runtime folder first. The list is empty when
    // there is neither a runtime nor a data folder.
    std::vector<std::filesystem::path> folders;
    if (const auto runtime = runtime_dir()) folders.push_back(*runtime / "gaugewatch-tray-icons");
    if (const auto data = app_data_dir(); !data.empty()) folders.push_back(data / "tray-icons");
    return folders;
}

// The status item in the desktop's tray, for the life of the process. Its menu's one entry, for
// the trays that open a menu on a click, opens the panel.
StatusNotifierItem& program_tray() {
    static StatusNotifierItem tray(
        config::product_name(), tray_icon_folders(),
        {.activate = click_main_item_at,
         .menu_entry_chosen = [] { open_panel_from_tray_menu(program_window_services()); },
         .shown_changed =
             [](bool shown, const std::string& why) {
                 // Whether the program is on the desktop is asked at each change, not fixed when
                 // the tray is made.
                 tray_host_changed(shown, why, program_on_desktop(), program_window_services());
             },
         .listing_unread =
             [](const std::string& why) {
                 poll_log("the tray host's list of items could not be read (" + why +
                          "); whether it shows the status item stays as it was");
             },
         .icon_not_written =
             [](const std::string& why) {
                 poll_log("indicator trays cannot show the status item's icon: " + why);
             }});
    tray.start();
    return tray;
}

Opener& program_opener() {
    // Failures can surface in two ways: through this callback, which logs them, and as text
    // returned by open(), which the caller handles.
    static XdgOpener opener([](const std::string& failure) { poll_log(failure); });
    return opener;
}

// A web view's link or navigation away from the pages, which the views do not follow.
void open_page_link(const std::string& url) {
    // Applies the same rule as `link_allowed` in the core command services, so a page gains
    // nothing by navigating instead of asking through a command. The refused address itself is
    // left out of the log.
    if (!program_context().capability.opener_allows(url)) {
        poll_log("a page tried to leave for an address the program does not open");
        return;
    }
    if (const auto failure = program_opener().open(url))
        poll_log("a page's link could not be opened: " + *failure);
}

CoreCommandServices program_core_command_services() {
    return {
        .opener = &program_opener(),
        .link_allowed =
            [](std::string_view url) { return program_context().capability.opener_allows(url); },
        .record_ack = [](std::int64_t at) { process_refresh_engine()->set_last_ack_ms(at); },
        .quit =
            [](int code) {
                // With a shell present, quitting goes through it, so its loop can wind down in
                // order. Without one there is no loop to leave, and the process ends directly with
                // the same code.
                if (Shell* shell = Shell::current())
                    shell->exit(code);
                else
                    end_program(code);
            },
        .forget_claude_sign_in =
            [] {
                // Changes only the sign-in mark; the rest of Claude's state is left as it is.
                process_refresh_engine()->claude_state().signed_in = ClaudeSignIn::not_subscription;
            },
        .find_claude_cli = find_claude_cli,
        .find_notification_settings = [] { return find_notification_settings(); },
        .open_settings_program = open_settings_program,
        .run_in_terminal =
            [](const std::string& program, const std::vector<std::string>& args) {
                return run_in_terminal(program, args);
            },
    };
}

// Called once for the source commands and once for the key commands. Each gets its own struct, but
// both reach the same engine, so a reset made by one is seen by the other. `request_claude_read`
// merely raises a flag and reads nothing itself.
SourceCommandServices program_source_command_services() {
    return {
        .source_state = [](SourceId id) -> GuardedSourceState& {
            return process_refresh_engine()->source_state(id);
        },
        .request_claude_read = [] { process_refresh_engine()->claude_read_request() = true; },
        .cards = [] { return process_refresh_engine()->card_store().copy(); },
        .detect_all = [] { return detect_all(); },
        .kick_refresh = kick_refresh,
        .opener = &program_opener(),
    };
}

// The GitHub sign-in was stored or removed: Copilot is read afresh through whichever road now
// serves, and its detection may have changed.
void copilot_signed_in_changed() {
    {
        // The inner block limits the lock to the reset. Detection and the refresh request run
        // after it is released, so neither executes while this thread holds Copilot's mutex.
        GuardedSourceState& copilot = process_refresh_engine()->source_state(SourceId::copilot);
        std::lock_guard lock(copilot.mutex);
        reset_source_state(copilot.state);
    }
    // Detection comes before the refresh request, so the refresh is asked for once the new sign-in
    // state has been looked at.
    detect_all();
    kick_refresh();
}

}  // namespace

// Each wrapped step captures the previous function by value before the field is overwritten;
// capturing `steps` by reference would make the step call itself. The bind, setup, page host and
// run-event fields must already hold functions, because calling an empty std::function throws.
// Applying this twice would nest the wrappers and register the commands twice.
void use_core_app(StartupSteps& steps) {
    steps.bind_commands = [earlier = steps.bind_commands] {
        earlier();
        // Installed ahead of the registrations, so the key commands find a store in place whenever
        // they first need one.
        install_key_store(secret_service_key_store());
        register_core_commands(program_core_command_services());
        register_notify_commands({.notifier = &program_notifier(),
                                  .clock = &system_clock(),
                                  .report = report,
                                  .ntfy_server = config::ntfy_server_url()});
        register_dock_and_login_commands(program_launch_at_login(), report);
        // The engine is dereferenced here, and the account commands below take the address of its
        // account states. It must therefore exist by the time commands are bound and outlive them.
        register_refresh_commands(*process_refresh_engine());
        register_account_commands({
            .states = &process_refresh_engine()->account_states(),
            .kick_refresh = kick_refresh,
            .now_ms = [] { return system_clock().now_ms(); },
            .run_in_terminal =
                [](const std::string& program, const std::vector<std::string>& args,
                   const TerminalEnv& env) { return run_in_terminal(program, args, env); },
        });
        register_source_commands(program_source_command_services());
        // The callback ties a stored or removed GitHub sign-in to Copilot's reset, detection and
        // refresh.
        register_github_commands(program_device_sign_in(copilot_signed_in_changed));
        register_key_commands(program_source_command_services());
        register_tray_item_commands([] { probe_place(app_data_dir()); });
        register_program_start_now_commands();
        register_program_autostart_commands();
        register_window_commands(program_window_services());
    };
    steps.setup = [earlier = steps.setup]() -> std::optional<std::string> {
        // The first failure text ends setup, and nothing after it runs. Placing the main item and
        // showing it in the tray come last because app_setup is what creates that item.
        if (auto failure = earlier()) return failure;
        if (auto failure = app_setup(program_setup_services())) return failure;
        if (program_on_desktop()) guess_main_item_place();
        show_main_item_in_tray(program_tray());
        return std::nullopt;
    };
    steps.start_page_host = [earlier = steps.start_page_host](Shell& shell) {
        // The handler must be set before the earlier step, since serve_program_pages reads
        // shell.desk_handler() into the host's options when it creates the host. Scene publishing
        // follows, when there is a host to receive the events.
        shell.set_desk_handler([](const std::string& action, const nlohmann::json& body) {
            return desk_action(action, body, program_desk_services());
        });
        earlier(shell);
        publish_desk_scene_on_changes(program_desk_services());
    };
    // Unlike the other steps, this one replaces whatever was there without calling it.
    steps.open_windows = [] { open_program_windows(open_page_link); };
    steps.on_run_event = [earlier = steps.on_run_event](RunEvent event) {
        earlier(event);
        // The panel's window is made in the set-up that comes just before the ready event.
        if (event == RunEvent::ready && program_started_from_menu()) show_panel_alone();
        on_run_event(event, {.show_panel = show_panel_alone});
        // The tray is stopped last, after the earlier handler and the shared one have dealt with
        // the exit event.
        if (event == RunEvent::exit) program_tray().stop();
    };
}

}  // namespace gw
