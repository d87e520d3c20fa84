#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace gw {

class Clock;
class Notifier;

// What the notification commands use. The program binds the desktop's notifier, the system
// clock and the configured ntfy server; tests bind a recorder, a fake clock and a local server.
struct NotifyServices {
    Notifier* notifier = nullptr;
    const Clock* clock = nullptr;
    std::function<void(std::string_view tag, std::string_view text)> report;
    std::string ntfy_server;
    std::chrono::milliseconds ntfy_timeout{10'000};
};

// Binds `notify` (a desktop notification, answered at once and shown by a worker in the order
// asked; a failure is reported under "notify") and `ntfy_send` (a phone push; failures go back to
// the page alone).
void register_notify_commands(NotifyServices services);

// Setup's step: from now on a click on any of the program's notifications runs `show_panel` on
// the main thread, as a click on the status item would.
void install_notification_click(Notifier& notifier, std::function<void()> show_panel);

}  // namespace gw
