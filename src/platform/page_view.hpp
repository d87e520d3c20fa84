#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace gw {

// What the program's web views need of the rest of the program.
struct PageViewServices {
    // A fresh address, good once, that lets a view in to `page` ("index.html", "strip.html");
    // asked again for every load.
    std::function<std::string(const std::string& page)> address;
    // A link or a navigation away from the program's own pages: it goes to the user's browser.
    std::function<void(const std::string& url)> open_link;
    // One line for the log.
    std::function<void(const std::string& line)> note;
    // A script added to every page: it asks for a window move through the message handler
    // "windowDrag" when the user presses a page's drag bar.
    std::string drag_script;
    // The web inspector; never in a release build.
    bool developer_tools = false;
    // A style sheet laid over every page's own (none when empty); never in a release build.
    std::string added_style{};
    // The page whose start ends with its `ready` call, how many such calls the program has had,
    // and how long after its load a page that has made none is logged once.
    std::string ready_page{};
    std::function<std::uint64_t()> ready_calls{};
    std::chrono::milliseconds ready_wait{};
};

// Makes the web view of `page` for `window` and starts loading it. Every view shares one web
// process (the first view made is the others' relative), into which a new process's first page
// starts loading alone and the others once it has started; keeps nothing on disk, loads only the
// program's own pages (everything else opens through `open_link`), keeps its timers running
// while its window is hidden, loads its page again when its web process ends, logs a ready page
// that has not said it is ready in time, and moves `window` when its page asks for it, calling
// `dragged` as the user's drag begins. `transparent` lets the window's own background through.
WebKitWebView* make_page_view(std::shared_ptr<const PageViewServices> services,
                              const std::string& page, GtkWindow* window, bool transparent,
                              std::function<void()> dragged);

// Whether the view's context menu is up: the window's focus then goes to the menu for a moment,
// which is not the user leaving the window.
bool page_view_menu_open(WebKitWebView* view);

}  // namespace gw
