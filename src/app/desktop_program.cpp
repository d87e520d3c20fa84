#include "app/desktop_program.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/app_context.hpp"
#include "app/program_pages.hpp"
#include "core/poll_log.hpp"
#include "platform/desktop_display.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/page_view.hpp"
#include "platform/self_update.hpp"
#include "platform/shell.hpp"
#include "refresh/refresh_commands.hpp"

namespace gw {

namespace {

bool on_desktop = false;
bool from_menu = false;

// How long the panel page may take to say it is ready before a line says it has not; a test
// build may shorten it.
std::chrono::milliseconds ready_wait() {
#ifdef GW_TEST_BUILD
    if (const char* text = std::getenv("GAUGEWATCH_READY_WAIT_MS")) {
        return std::chrono::milliseconds(std::strtoul(text, nullptr, 10));
    }
#endif
    return std::chrono::seconds(60);
}

// The display went away under the windows: the program starts again as it does where there is
// no display, so that its readings, alerts and history go on in a browser.
void restart_without_display() {
    poll_log("the display went away: the program starts again without its windows");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (Shell* shell = Shell::current()) shell->restart(current_executable());
}

std::shared_ptr<const PageViewServices> page_view_services(
    std::function<void(const std::string& url)> open_link) {
    auto services = std::make_shared<PageViewServices>();
    services->address = program_view_address;
    services->open_link = std::move(open_link);
    services->note = [](const std::string& line) { poll_log(line); };
    services->drag_script =
        std::string(program_context().assets.read("/windowDrag.js").value_or(""));
    services->ready_page = "index.html";
    services->ready_calls = ready_calls;
    services->ready_wait = ready_wait();
#ifdef GW_TEST_BUILD
    services->developer_tools = true;
    // A test lays its own sizes over a page's, as the fractions of a pixel the screen meets.
    if (const char* style = std::getenv("GAUGEWATCH_PAGE_STYLE")) services->added_style = style;
#endif
    return services;
}

// The application menu's entry starts the program with this mark, so that a start by the user
// opens the panel where a start at login only runs in the background. Children do not inherit it.
bool started_from_menu() {
    const bool marked = std::getenv(kStartedFromMenuVariable) != nullptr;
    unsetenv(kStartedFromMenuVariable);
    return marked;
}

}  // namespace

void open_program_windows(std::function<void(const std::string& url)> open_link) {
    if (const auto refusal = open_desktop_display("gaugewatch", restart_without_display)) {
        poll_log(*refusal + ": the panel is served to a browser only");
        return;
    }
    static DesktopWindows desktop(page_view_services(std::move(open_link)));
    on_desktop = true;
    from_menu = started_from_menu();
    poll_log(std::string("the panel and the meter open in windows of their own on the display ") +
             std::getenv("DISPLAY"));
}

bool program_on_desktop() {
    return on_desktop;
}

bool program_started_from_menu() {
    return from_menu;
}

}  // namespace gw
