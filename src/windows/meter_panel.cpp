/*
 * Asks the windows model to make the strip a panel, passing the on-top state as it stands at the
 * time of the call, and writes a line to the poll log when that does not succeed.
 */
#include "windows/meter_panel.hpp"

#include "core/poll_log.hpp"
#include "platform/windows_model.hpp"

namespace gw {

void meter_to_panel() {
    const bool converted =
        windows().make_panel(kStripLabel, {.window_class = kMeterPanelClass,
                                           .style_mask = kMeterStyleMask,
                                           .collection_behaviour = kMeterCollectionBehaviour,
                                           .hides_on_deactivate = false,
                                           .floating = panel_state().on_top});
    if (!converted) poll_log("meter: could not make the meter a panel");
}

}  // namespace gw
