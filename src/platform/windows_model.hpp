#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace gw {

// What a window is made from: the page it shows, its title and its size in logical points.
struct WindowSpec {
    std::string label{};
    std::string page{};
    std::string title{};
    double width = 0;
    double height = 0;
    bool always_on_top = false;
};

// A window as the shell holds it now.
struct WindowState {
    WindowSpec spec;
    double x = 0;
    double y = 0;
    bool visible = false;
    bool focused = false;
};

// Our in-process model of the program's windows, kept by label. Every change is passed to an
// optional observer so tests can see what was done, in order. Operations on a label that has no
// window answer false and change nothing.
class WindowsModel {
  public:
    using Observer = std::function<void(const std::string& action)>;

    // Creates the window hidden; false when a window with that label exists already.
    bool create(const WindowSpec& spec);
    std::optional<WindowState> find(const std::string& label) const;

    bool set_visible(const std::string& label, bool visible);
    bool focus(const std::string& label);
    bool set_always_on_top(const std::string& label, bool on);
    bool set_size(const std::string& label, double width, double height);
    bool set_position(const std::string& label, double x, double y);

    void set_observer(Observer observer);
    // Forgets every window (a fresh start, for tests).
    void clear();

  private:
    bool change(const std::string& label, const std::string& action,
                const std::function<void(WindowState&)>& apply);

    mutable std::mutex mutex_;
    std::map<std::string, WindowState> windows_;
    Observer observer_;
};

// The windows of this process.
WindowsModel& windows();

// The label of the popover panel's window.
inline constexpr const char* kPopoverLabel = "popover";
inline constexpr const char* kStripLabel = "strip";

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct Point {
    double x = 0;
    double y = 0;
};

// The monitor under the popover, in logical points: the popover's position, the monitor's
// work area (without menu bar and dock) and its full frame.
struct PopoverGeometry {
    Point position;
    Rect work_area;
    Rect full_frame;
};

// Where the popover was last placed against the strip: the strip's rectangle in whole logical
// points, with the work area of the strip's monitor when known.
struct StripAnchor {
    double x = 0;
    double y = 0;
    double height = 0;
    std::optional<Rect> work_area{};
};

// The popover's process-wide state, shared by setup, the core commands and the window handlers.
struct PanelState {
    // Set while the panel keeps a saved position (panel-position.json).
    std::atomic<bool> pinned{false};
    // Whether the program's windows float above others; from the `onTop` setting.
    std::atomic<bool> on_top{true};
    // Moves of the popover reported before this wall time (ms) are the program's own and are
    // not saved as the user's position.
    std::atomic<std::int64_t> move_ignore_until_ms{0};

    std::optional<StripAnchor> placement() const;
    void set_placement(std::optional<StripAnchor> anchor);

  private:
    mutable std::mutex placement_mutex_;
    std::optional<StripAnchor> placement_{};
};

PanelState& panel_state();

}  // namespace gw
