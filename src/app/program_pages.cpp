/*
 * Owns the two process-wide objects behind the pages: the application context and the page host.
 * The context has to be built first, because serving reads its assets and security policy. Serving
 * then starts the host and routes native events into it. Announcing, renewing and the address
 * getters use the host without a check, so they may run only after serving has begun; stopping
 * alone accepts that there is no host.
 */
#include "app/program_pages.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/app_context.hpp"
#include "core/history_file.hpp"
#include "core/paths.hpp"
#include "core/poll_log.hpp"
#include "platform/bridge.hpp"
#include "platform/page_host/page_host.hpp"
#include "platform/shell.hpp"

namespace gw {

namespace {

std::optional<AppContext>& built_context() {
    static std::optional<AppContext> context;
    return context;
}

// Lives as long as the process: pages may hold connections open until the very end. Only a
// later start within the same process (tests start the program again) replaces it.
PageHost* program_host = nullptr;

}  // namespace

// Building again destroys the earlier context in place. The host is given a pointer to the
// context's assets, so no rebuild may happen while that host still serves.
void build_program_context() {
    built_context().emplace(build_app_context());
}

// Throws std::bad_optional_access when called before build_program_context.
const AppContext& program_context() {
    return built_context().value();
}

std::optional<std::uint16_t> page_port_setting() {
#ifdef GW_TEST_BUILD
    const char* text = std::getenv("GAUGEWATCH_PORT");
    if (!text || !*text) return std::nullopt;
    const std::string_view value(text);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    // The whole text must be digits: "8080" gives 8080, while "80a" stops the program because
    // parsing ends before the text does. "0" and "70000" parse but fall outside the range.
    if (error != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) {
        stop_program("GAUGEWATCH_PORT must be a port number from 1 to 65535, not \"" +
                     std::string(value) + "\"");
    }
    return static_cast<std::uint16_t>(port);
#else
    return std::nullopt;
#endif
}

FileError write_page_host_file(const std::filesystem::path& data_dir,
                               const std::string& session_url, const std::string& token) {
    if (data_dir.empty()) return "no home folder";
    if (auto error = create_private_dirs(data_dir)) return error;
    const nlohmann::ordered_json record{{"url", session_url}, {"token", token}};
    return write_file_atomic(data_dir / "page-host.json", record.dump() + "\n");
}

void serve_program_pages(Shell& shell) {
    const AppContext& context = program_context();
    auto host = std::make_unique<PageHost>(PageHostOptions{
        .handler = shell.command_handler(),
        .assets = &context.assets,
        .content_security_policy = context.content_security_policy,
        .port = page_port_setting().value_or(0),
        .streamed = history_streamed_commands(),
        .desk = shell.desk_handler(),
        // The panel's work: one snapshot's history, alerts and items, and the popover's size.
        .panel_commands = {"history_append", "history_replace", "notify", "ntfy_send",
                           "set_tray_items", "set_strip_items", "resize_popover", "ready", "ack"},
        // The windows as the desk draws them, the tray's pictures among them, sent on every
        // show, hide and move of a window.
        .desk_events = {"desk-scene"},
    });
    if (auto error = host->start()) stop_program("The pages cannot be served: " + *error);
    // The sink holds a bare pointer, which stays valid because a started host is freed only after
    // a newer one has taken over the sink.
    set_event_sink([host = host.get()](const std::string& name, const std::string& payload_json) {
        host->publish(name, payload_json);
    });
    // On a first start the old pointer is null and the delete does nothing. On a later start the
    // old host goes only now, when events already flow to the new one.
    delete std::exchange(program_host, host.release());
}

void announce_program_pages() {
    const PageHost& host = *program_host;
    std::cout << "Gaugewatch panel: " << host.session_url() << std::endl;
    // A failed write is only logged, since the printed line already tells where the panel is.
    if (auto error = write_page_host_file(app_data_dir(), host.session_url(), host.token())) {
        poll_log("page-host.json not written: " + *error);
    }
    poll_log("panel at " + host.address());
}

void stop_program_pages() {
    if (program_host) program_host->stop();
}

std::string program_panel_line() {
    return "Gaugewatch panel: " + program_host->session_url();
}

std::string program_view_address(const std::string& page) {
    return program_host->own_view_address("/" + page);
}

void renew_program_pages_address() {
    // The token changes before the announcement, so the printed line and page-host.json both carry
    // the new one.
    program_host->renew_token();
    announce_program_pages();
}

}  // namespace gw
