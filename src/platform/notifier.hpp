#pragma once

#include <optional>
#include <string>

namespace gw {

// Shows a desktop notification at once.
class Notifier {
  public:
    virtual ~Notifier() = default;
    // Answers the failure's text, or none when the notification was handed to the desktop.
    virtual std::optional<std::string> show(const std::string& title, const std::string& body) = 0;
};

// Desktop notifications over the session bus (org.freedesktop.Notifications).
class DbusNotifier final : public Notifier {
  public:
    // `app_name` names the sender to the desktop.
    explicit DbusNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
    std::optional<std::string> show(const std::string& title, const std::string& body) override;

  private:
    std::string app_name_;
};

}  // namespace gw
