#pragma once

namespace gw {

// The class the strip becomes: a non-activating panel that floats on every desktop space and
// passes mouse movement on to its page.
inline constexpr const char* kMeterPanelClass = "MeterPanel";
// Exactly the non-activating-panel bit.
inline constexpr unsigned kMeterStyleMask = 128;
// Can join all spaces (1) + stationary (16) + ignores cycle (64) + full-screen auxiliary (256).
inline constexpr unsigned kMeterCollectionBehaviour = 337;

// Turns the strip into a MeterPanel that stays visible when the application is not active and
// floats while on-top is on; logs to poll.log when there is no strip to convert. Runs on the
// main thread.
void meter_to_panel();

}  // namespace gw
