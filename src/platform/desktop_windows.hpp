#pragma once

#include <memory>

namespace gw {

struct PageViewServices;

// The program's windows on a desktop: each window of the window model becomes a GTK window with
// a web view of its page, made when the model makes it (hidden, its page loading at once) and
// kept for the life of the process. The model stays the one place of truth: its visibility,
// place, size, level and focus go to the real windows, and what the desktop does to them (a
// move, the focus coming or going, a display added or its work area changed) comes back to the
// model, which raises the window events the program handles. Made once, on the main thread
// once the display is open, for the life of the process (the model keeps its listener).
class DesktopWindows {
  public:
    explicit DesktopWindows(std::shared_ptr<const PageViewServices> services);
    ~DesktopWindows();
    DesktopWindows(const DesktopWindows&) = delete;
    DesktopWindows& operator=(const DesktopWindows&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gw
