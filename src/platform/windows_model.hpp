#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gw {

struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
    // Left and top edges inside, right and bottom edges outside.
    bool contains(Point point) const {
        return x <= point.x && point.x < x + width && y <= point.y && point.y < y + height;
    }
};

// One display as the shell reports it: frame and work area (without menu bar and dock) in
// physical pixels, and the scale factor that turns them into logical points.
struct Monitor {
    Rect frame{};
    Rect work_area{};
    double scale = 1;
    // The part of the menu bar right of a camera housing, in logical points; none on a display
    // without one.
    std::optional<Rect> top_right_area{};

    // The frame and the work area in logical points.
    Rect logical_frame() const;
    Rect logical_work_area() const;
};

// A box with rounded corners that a page draws from its window's top-left corner, in logical
// points.
struct RoundedBox {
    double width = 0;
    double height = 0;
    double radius = 0;

    bool operator==(const RoundedBox&) const = default;
};

// What a window is made from: the page it shows, its title, its inner size in logical points
// and how it behaves.
struct WindowSpec {
    std::string label{};
    std::string page{};
    std::string title{};
    double width = 0;
    double height = 0;
    bool always_on_top = false;
    // Whether the page's own background shows instead of the window's, and the box the page
    // draws there: outside it, the window shows what lies under it.
    bool transparent = false;
    std::optional<RoundedBox> drawn_box{};
    bool shadow = true;
    bool all_workspaces = false;
    // Whether the window takes the keyboard focus when it is shown.
    bool takes_focus = true;
};

// What a window turned into a non-activating panel is set to (AppKit's values).
struct PanelAttributes {
    std::string window_class{};
    std::uint64_t style_mask = 0;
    std::uint64_t collection_behaviour = 0;
    bool hides_on_deactivate = true;
    bool floating = false;
};

// A window as the shell holds it now. Its position is the outer top-left corner in logical
// points; the windows have no decorations, so the inner and outer frames are the same.
struct WindowState {
    WindowSpec spec;
    double x = 0;
    double y = 0;
    bool visible = false;
    bool focused = false;
    std::optional<PanelAttributes> panel{};
};

// What the shell tells a window's event handler, on the thread that caused it.
struct WindowEvent {
    enum class Kind { moved, focused, scale_changed };
    Kind kind = Kind::moved;
    // moved: the new outer position in physical pixels.
    Point position{};
    // focused: whether the window gained (true) or lost the focus.
    bool focused = false;
    // Whether the user did it: moved the window (a drag), not the program or the window
    // manager; took the focus away (a press elsewhere), not another program.
    bool by_user = false;
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

// Our in-process model of the program's windows, kept by label, and of the displays they lie
// on. Every change is passed to an optional observer so tests can see what was done, in order.
// Operations on a label that has no window answer false (or none) and change nothing. Moves,
// focus changes and scale changes are handed to the window's event handler after the change,
// outside the model's lock.
class WindowsModel {
  public:
    using Observer = std::function<void(const std::string& action)>;

    // Creates the window hidden; answers the failure's text, or none when the window now
    // exists.
    std::optional<std::string> create(const WindowSpec& spec);
    std::optional<WindowState> find(const std::string& label) const;
    // The labels of every window there is.
    std::vector<std::string> labels() const;

    bool set_visible(const std::string& label, bool visible);
    // Gives the window the keyboard focus; the window that had it loses it.
    bool focus(const std::string& label);
    // The user turned to another application (`by_user`), or another program took the focus:
    // the window loses it.
    bool take_focus_away(const std::string& label, bool by_user = true);
    // Brings a window to the front and shows it without giving it the focus.
    bool order_front(const std::string& label);
    bool set_always_on_top(const std::string& label, bool on);
    // The inner size in logical points.
    bool set_size(const std::string& label, double width, double height);
    // The box a transparent window's page draws, as its page sized it.
    bool set_drawn_box(const std::string& label, RoundedBox box);
    // The outer top-left corner in logical points: where the program puts the window, or where
    // the window manager put it.
    bool set_position(const std::string& label, double x, double y);
    // The user dragged the window's outer top-left corner to (x, y), in logical points.
    bool drag_to(const std::string& label, double x, double y);
    // The outer top-left corner in physical pixels of the window's current scale factor.
    bool set_physical_position(const std::string& label, double x, double y);
    bool make_panel(const std::string& label, PanelAttributes attributes);
    void set_event_handler(const std::string& label, WindowEventHandler handler);

    // The outer position and size in physical pixels.
    std::optional<Point> physical_position(const std::string& label) const;
    std::optional<Point> physical_size(const std::string& label) const;
    // The scale factor of the window's display (1 when it lies on none).
    std::optional<double> scale_factor(const std::string& label) const;
    // The display that holds the window's centre, else the one that holds its top-left corner.
    std::optional<Monitor> current_monitor(const std::string& label) const;

    // The displays, the primary (menu-bar) one first. Windows whose scale factor changes get
    // a scale_changed event.
    void set_monitors(std::vector<Monitor> monitors);
    std::vector<Monitor> monitors() const;

    // Whether the left mouse button is held down now: the value set, or the probe's answer
    // once a real pointer is there to ask.
    void set_left_button_held(bool held);
    void set_left_button_probe(std::function<bool()> probe);
    bool left_button_held() const;
    // Where the pointer is on the screen now, in physical pixels: the probe's answer once a real
    // pointer is there to ask; none before, or without a pointer.
    void set_pointer_probe(std::function<std::optional<Point>()> probe);
    std::optional<Point> pointer_position() const;

    // Makes the next `count` creations fail with `error` (fault injection for tests).
    void fail_next_creations(int count, std::string error);

    void set_observer(Observer observer);
    // Called after every change of a window or of the displays, outside the lock.
    void add_change_listener(std::function<void()> listener);
    // Forgets every window, display, listener and injected fault (a fresh start, for tests).
    void clear();

  private:
    struct Entry {
        WindowState state;
        WindowEventHandler handler{};
    };
    using Delivery = std::vector<std::pair<WindowEventHandler, WindowEvent>>;

    // Applies `apply` under the lock and collects the events the change raises; false when
    // there is no such window.
    bool change(const std::string& label, const std::string& action,
                const std::function<void(WindowState&)>& apply, bool by_user = false);
    bool set_focus(const std::string& label, bool focused, bool by_user = false);
    std::optional<Monitor> monitor_of(const WindowState& window) const;
    double scale_of(const WindowState& window) const;
    void deliver(const Delivery& delivery, const std::string& action) const;
    void tell_listeners() const;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> windows_;
    std::vector<Monitor> monitors_;
    bool left_button_held_ = false;
    std::function<bool()> left_button_probe_;
    std::function<std::optional<Point>()> pointer_probe_;
    int failing_creations_ = 0;
    std::string creation_error_;
    Observer observer_;
    std::vector<std::function<void()>> listeners_;
};

// The windows of this process.
WindowsModel& windows();

// The label of the popover panel's window.
inline constexpr const char* kPopoverLabel = "popover";
inline constexpr const char* kStripLabel = "strip";

// Where the popover was last placed against the strip: the strip's outer top-left corner and
// height in whole logical points, with the work area of the strip's monitor when known. The
// panel's left edge follows the strip's, so no width is kept.
struct StripAnchor {
    double x = 0;
    double y = 0;
    double height = 0;
    std::optional<Rect> work_area{};
};

// The popover's process-wide state, shared by setup, the core commands and the window handlers.
// Times are wall-clock milliseconds.
struct PanelState {
    // Set while the panel keeps a saved position (panel-position.json).
    std::atomic<bool> pinned{false};
    // Whether the program's windows float above others; from the `onTop` setting.
    std::atomic<bool> on_top{true};
    // Moves of the popover reported before this time are the program's own and are not saved
    // as the user's position.
    std::atomic<std::int64_t> move_ignore_until_ms{0};
    // When the popover last hid because it lost the focus.
    std::atomic<std::int64_t> last_hide_ms{0};
    // A thread is creating the popover after a click found it missing.
    std::atomic<bool> creating{false};
    // Counts the user's saved moves; a drag-settle task acts only while it holds the latest.
    std::atomic<std::uint64_t> move_generation{0};
    std::atomic<std::int64_t> last_move_ms{0};

    std::optional<StripAnchor> placement() const;
    void set_placement(std::optional<StripAnchor> anchor);

    // The line, in logical points, that the panel's bottom edge keeps through every change of
    // its height while it stands on a tray at the bottom of the screen; none while it keeps its
    // top edge.
    std::optional<double> bottom_edge() const;
    void set_bottom_edge(std::optional<double> edge);

  private:
    mutable std::mutex mutex_;
    std::optional<StripAnchor> placement_{};
    std::optional<double> bottom_edge_{};
};

PanelState& panel_state();

}  // namespace gw
