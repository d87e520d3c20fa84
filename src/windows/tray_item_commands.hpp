#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "windows/tray_items.hpp"

namespace gw {

class Reply;
class TrayItemList;

// Draws a status-bar list into the status item "main" when that item exists.
using StatusItemDrawer = std::function<void(const TrayItems&)>;

// Sends the strip list to every page as the event `strip-items` (the payload is the array).
void emit_strip_items(const TrayItems& items);

// Command bodies, answered at once on the main thread. `items` is the command's argument as the
// page sent it; a list the reader refuses fails the call and leaves `list` as it was.
void set_tray_items_body(const nlohmann::json& items, Reply& reply, TrayItemList& list,
                         const StatusItemDrawer& draw);
void set_strip_items_body(const nlohmann::json& items, Reply& reply, TrayItemList& list);
void strip_items_body(Reply& reply, const TrayItemList& list);

// Binds `set_tray_items`, `set_strip_items` and `strip_items` to the process-wide lists.
void register_tray_item_commands(StatusItemDrawer draw);

}  // namespace gw
