#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace gw {

// One desktop notification as the program posts it.
struct Notification {
    std::string id;  // unique within the run
    std::string title;
    std::string body;
};

// Shows desktop notifications at once and tells when the user clicks one of them.
class Notifier {
  public:
    virtual ~Notifier() = default;
    // Answers the failure's text, or none when the notification was handed to the desktop.
    virtual std::optional<std::string> show(const Notification& notification) = 0;
    // From now on `clicked` runs, on a thread of the notifier's own, with the notification's id
    // whenever the user clicks a notification this notifier showed. Called once, before the
    // first notification.
    virtual void listen_for_clicks(std::function<void(const std::string& id)> clicked) = 0;
};

// Desktop notifications over the session bus (org.freedesktop.Notifications), each with the
// default sound and a default action, so that a click on it reaches the program.
class DbusNotifier final : public Notifier {
  public:
    // `app_name` names the sender to the desktop; `app_id` names its menu entry and its icon, so
    // that the desktop shows the program's icon and groups its notifications under it.
    DbusNotifier(std::string app_name, std::string app_id);
    ~DbusNotifier() override;
    DbusNotifier(const DbusNotifier&) = delete;
    DbusNotifier& operator=(const DbusNotifier&) = delete;

    std::optional<std::string> show(const Notification& notification) override;
    void listen_for_clicks(std::function<void(const std::string& id)> clicked) override;

  private:
    struct ClickListener;
    // The id of the notification the desktop knows by `server_id`, when it is one of ours.
    std::optional<std::string> id_of(std::uint32_t server_id) const;
    std::optional<std::string> known_id(std::uint32_t server_id) const;  // with mutex_ held
    // Each notification asked for is counted until the desktop's answer is recorded.
    void begin_showing();
    void end_showing(std::optional<std::uint32_t> server_id, const std::string& id);

    std::string app_name_;
    std::string app_id_;
    mutable std::mutex mutex_;
    // The desktop's numbers of the notifications shown lately with their ids, the newest last.
    std::deque<std::pair<std::uint32_t, std::string>> shown_;
    int showing_ = 0;
    mutable std::condition_variable recorded_;
    std::unique_ptr<ClickListener> listener_;
};

}  // namespace gw
