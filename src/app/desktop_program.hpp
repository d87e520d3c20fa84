#pragma once

#include <functional>
#include <string>

namespace gw {

// Set by the application menu's entry for the program it starts.
inline constexpr const char* kStartedFromMenuVariable = "GAUGEWATCH_FROM_MENU";

// Opens the program's own windows when a desktop session's display is there: the panel and the
// meter become GTK windows holding web views of the served pages, the panel's page loading at
// once. Without a display (a server, an ssh session) it says why in poll.log and the pages are
// left to a browser, which draws them on the desk page. A display that goes away later starts
// the program again without windows. `open_link` takes the links and navigations that would
// lead a web view away from the pages. Runs on the main thread once the pages are served,
// before the loop.
void open_program_windows(std::function<void(const std::string& url)> open_link);

// Whether the program's windows are real ones on a desktop (else the desk page draws them).
bool program_on_desktop();

// Whether the user started this program from the application menu onto a desktop, where the
// panel shows as soon as its window is there; a start at login stays in the background.
bool program_started_from_menu();

}  // namespace gw
