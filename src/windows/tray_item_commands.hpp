#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>

#include "windows/tray_items.hpp"

namespace gw {

class Reply;
class StatusItems;
class TrayItemList;

// Sends the strip list to every page as the event `strip-items` (the payload is the array).
void emit_strip_items(const TrayItems& items);

// Command bodies, answered at once on the main thread. `items` is the command's argument as the
// page sent it; a list the reader refuses fails the call and leaves `list` as it was. The
// status-bar list is drawn into the status item "main" of `status`, when it exists.
void set_tray_items_body(const nlohmann::json& items, Reply& reply, TrayItemList& list,
                         StatusItems& status);
void set_strip_items_body(const nlohmann::json& items, Reply& reply, TrayItemList& list);
void strip_items_body(Reply& reply, const TrayItemList& list);
// Shows or hides the status item "main"; before showing it, chooses its place in the menu bar
// with `probe_place`, and after, draws the stored status-bar list into it again while holding
// the list's lock.
void tray_visible_body(bool on, Reply& reply, const TrayItemList& list, StatusItems& status,
                       const std::function<void()>& probe_place);

// Binds `set_tray_items`, `set_strip_items`, `strip_items`, `tray_visible` and `tray_shown` to
// the process-wide lists and status items.
void register_tray_item_commands(std::function<void()> probe_place);

}  // namespace gw
